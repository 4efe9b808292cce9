// dravolk-unsent NETMAILDIR: clears the Sent mark that a tosser such as
// crashmail sets on every netmail it imports, so that dravolk Init selects
// the robot's messages. A message is changed only when it is addressed to
// the robot by Init's own rule and its marks are exactly what a tosser
// leaves: Sent set, Local and Received clear.
//
// It runs as root in directories that others may write, so every message is
// opened relative to the directory without following a symbolic link, only
// a regular file is read, and of a file only the attribute word is ever
// written: the file never grows and nothing is created.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "control/texts.h"
#include "scan/message_header.h"
#include "scan/robot_selection.h"

namespace {

namespace attribute = dravolk::attribute;
using dravolk::MessageHeader;

namespace exitCode {
constexpr int nothingChanged = 0;
constexpr int someChanged = 1;
constexpr int usage = 2;
constexpr int trouble = 3;
}  // namespace exitCode

constexpr std::uint16_t tosserMarks = attribute::received | attribute::sent | attribute::local;

const char* const usageText =
    "usage: dravolk-unsent NETMAILDIR\n"
    "Clears the Sent mark of every *.msg message in NETMAILDIR that is addressed\n"
    "to VORN and marked Sent but neither Local nor Received, as a tosser leaves\n"
    "the netmail it imports. Exit status: 0 nothing changed, 1 some changed,\n"
    "2 usage, 3 the directory or a message could not be read or written.\n";

// Names come from a directory others write: control bytes are shown as
// octal escapes, so that a name cannot forge a line of the output or a log.
std::string printable(std::string_view name) {
  std::string shown;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127 || c == '\\') {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      shown += escape;
    } else {
      shown += c;
    }
  }
  return shown;
}

// *.msg with the extension in any case (a to z); names beginning with a
// dot are hidden, as they are to dravolk.
bool isMessageName(std::string_view name) {
  if (name.size() < 5 || name.front() == '.') return false;
  return dravolk::upperCase(name.substr(name.size() - 4)) == ".MSG";
}

// What a tosser leaves on a netmail it imported for the robot. A to-name
// field without a NUL is no tosser's work (and Init would stop on it), so
// it is never changed.
bool isTossedRobotMessage(const MessageHeader& header) {
  if ((dravolk::attributeWord(header) & tosserMarks) != attribute::sent) return false;
  if (dravolk::toNameField(header).find('\0') == std::string_view::npos) return false;
  return dravolk::isAddressedToRobot(header);
}

void reportTrouble(std::string_view what, int error) {
  std::fprintf(stderr, "dravolk-unsent: %s: %s\n", printable(what).c_str(), std::strerror(error));
}

// Bytes 0 to 189; what the file does not have reads as zero. False with
// errno set on a read error.
bool readHeader(int file, MessageHeader& header) {
  header = MessageHeader{};
  std::size_t have = 0;
  while (have < header.bytes.size()) {
    const ssize_t got = pread(file, header.bytes.data() + have, header.bytes.size() - have,
                              static_cast<off_t>(have));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  return true;
}

enum class Outcome { unchanged, changed, trouble };

struct OpenMessage {
  int file = -1;
  struct stat status {};
};

// Opens a regular file by its name in the directory, never through a link
// and never blocking on a FIFO or a device. -1 in `file` with `skip` set for
// anything that is not a regular file (or is gone), -1 with `skip` clear
// for a real error, errno telling which.
OpenMessage openRegularFile(int directory, const std::string& name, int access, bool& skip) {
  OpenMessage message;
  skip = false;
  const int file = openat(directory, name.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (file < 0) {
    // ELOOP: a symbolic link; ENXIO: a socket or a FIFO nobody holds open.
    skip = errno == ELOOP || errno == ENOENT || errno == ENXIO;
    return message;
  }
  if (fstat(file, &message.status) != 0) {
    const int error = errno;
    close(file);
    errno = error;
    return message;
  }
  if (!S_ISREG(message.status.st_mode)) {
    close(file);
    skip = true;
    return message;
  }
  message.file = file;
  return message;
}

Outcome clearSentMark(int directory, const std::string& name) {
  bool skip = false;
  OpenMessage reading = openRegularFile(directory, name, O_RDONLY, skip);
  if (reading.file < 0) {
    if (skip) return Outcome::unchanged;
    reportTrouble(name, errno);
    return Outcome::trouble;
  }
  MessageHeader header;
  const bool read = readHeader(reading.file, header);
  const int readError = errno;
  close(reading.file);
  if (!read) {
    reportTrouble(name, readError);
    return Outcome::trouble;
  }
  if (!isTossedRobotMessage(header)) return Outcome::unchanged;

  // Read-only for everyone, root included, as every dravolk pass holds it.
  if ((reading.status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    reportTrouble(name, EACCES);
    return Outcome::trouble;
  }
  OpenMessage writing = openRegularFile(directory, name, O_RDWR, skip);
  if (writing.file < 0) {
    if (skip) return Outcome::unchanged;
    reportTrouble(name, errno);
    return Outcome::trouble;
  }
  // The name may lead to another file by now; only the file that was read
  // is changed, and only if it still reads the same.
  if (writing.status.st_dev != reading.status.st_dev || writing.status.st_ino != reading.status.st_ino) {
    close(writing.file);
    return Outcome::unchanged;
  }
  MessageHeader again;
  if (!readHeader(writing.file, again)) {
    reportTrouble(name, errno);
    close(writing.file);
    return Outcome::trouble;
  }
  if (!isTossedRobotMessage(again)) {
    close(writing.file);
    return Outcome::unchanged;
  }
  dravolk::setAttributeWord(again, static_cast<std::uint16_t>(dravolk::attributeWord(again) & ~attribute::sent));
  // Only the bytes of the word that the file has: it never grows.
  const off_t size = writing.status.st_size;
  const auto offset = static_cast<off_t>(dravolk::attributeOffset);
  if (size <= offset) {
    close(writing.file);
    return Outcome::unchanged;
  }
  const std::size_t length = static_cast<std::size_t>(std::min<off_t>(2, size - offset));
  ssize_t written = -1;
  do {
    written = pwrite(writing.file, again.bytes.data() + dravolk::attributeOffset, length, offset);
  } while (written < 0 && errno == EINTR);
  const int writeError = written < 0 ? errno : EIO;
  if (written != static_cast<ssize_t>(length)) {
    reportTrouble(name, writeError);
    close(writing.file);
    return Outcome::trouble;
  }
  if (close(writing.file) != 0) {
    reportTrouble(name, errno);
    return Outcome::trouble;
  }
  return Outcome::changed;
}

// The message names in the directory, in number order for names of digits.
bool listMessageNames(int directory, std::vector<std::string>& names) {
  const int listing = dup(directory);
  if (listing < 0) return false;
  DIR* entries = fdopendir(listing);
  if (entries == nullptr) {
    const int error = errno;
    close(listing);
    errno = error;
    return false;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(entries);
    if (entry == nullptr) break;
    if (isMessageName(entry->d_name)) names.emplace_back(entry->d_name);
  }
  const int error = errno;
  closedir(entries);
  errno = error;
  if (error != 0) return false;
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    std::fputs(usageText, stdout);
    return exitCode::nothingChanged;
  }
  if (argc != 2 || argv[1][0] == '-' || argv[1][0] == '\0') {
    std::fputs(usageText, stderr);
    return exitCode::usage;
  }
  const char* const netmailDir = argv[1];
  const int directory = open(netmailDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::vector<std::string> names;
  if (directory < 0 || !listMessageNames(directory, names)) {
    reportTrouble(netmailDir, errno);
    return exitCode::trouble;
  }
  int changed = 0;
  for (const std::string& name : names) {
    const Outcome outcome = clearSentMark(directory, name);
    if (outcome == Outcome::trouble) {
      // The messages before this one stay changed; the rest are untouched.
      std::printf("%d %s changed, then stopped\n", changed, changed == 1 ? "message" : "messages");
      return exitCode::trouble;
    }
    if (outcome == Outcome::changed) {
      ++changed;
      std::printf("Sent cleared: %s\n", printable(name).c_str());
    }
  }
  close(directory);
  std::printf("%d %s changed\n", changed, changed == 1 ? "message" : "messages");
  return changed > 0 ? exitCode::someChanged : exitCode::nothingChanged;
}
