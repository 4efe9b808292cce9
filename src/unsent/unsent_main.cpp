// dravolk-unsent --address ZONE:NET/NODE[.POINT] ... NETMAILDIR: clears the
// Sent mark that a tosser such as crashmail sets on every netmail it
// imports, so that dravolk Init selects the robot's messages. A message is
// changed only when it is addressed to the robot by Init's own rule, its
// marks are exactly what a tosser leaves (Sent set, Local and Received
// clear) and it goes to one of the node's addresses: transit mail that a
// tosser imported must be forwarded, never handed to the robot.
//
// It runs as root in directories that others may write, so every message is
// opened relative to the directory without following a symbolic link, only
// a regular file is read, and of a file only the attribute word is ever
// written: the file never grows and nothing is created. The text behind the
// header is read, for its kludge lines, only of a message that the header
// makes a candidate, and no further than a fixed window.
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
#include "unsent/destination_address.h"

namespace {

namespace attribute = dravolk::attribute;
using dravolk::MessageHeader;
using dravolk::unsent::NodeAddress;

namespace exitCode {
constexpr int nothingChanged = 0;
constexpr int someChanged = 1;
constexpr int usage = 2;
constexpr int trouble = 3;
}  // namespace exitCode

constexpr std::uint16_t tosserMarks = attribute::received | attribute::sent | attribute::local;

const char* const usageText =
    "usage: dravolk-unsent --address ZONE:NET/NODE[.POINT] [--address ...] NETMAILDIR\n"
    "Clears the Sent mark of every *.msg message in NETMAILDIR that is addressed\n"
    "to VORN at one of the addresses given and marked Sent but neither Local nor\n"
    "Received, as a tosser leaves the netmail it imports; mail for other nodes is\n"
    "left as it is. Exit status: 0 nothing changed, 1 some changed, 2 usage,\n"
    "3 the directory or a message could not be read or written.\n";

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

// Up to `size` bytes from `offset` on, fewer only where the file ends;
// their count in `have`. False with errno set on a read error.
bool readAt(int file, off_t offset, unsigned char* buffer, std::size_t size, std::size_t& have) {
  have = 0;
  while (have < size) {
    const ssize_t got = pread(file, buffer + have, size - have, offset + static_cast<off_t>(have));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  return true;
}

// Bytes 0 to 189; what the file does not have reads as zero.
bool readHeader(int file, MessageHeader& header) {
  header = MessageHeader{};
  std::size_t have = 0;
  return readAt(file, 0, header.bytes.data(), header.bytes.size(), have);
}

enum class Verdict {
  other,     // not a tossed message to the robot: none of our business
  transit,   // a tossed message to the robot, for another node
  unclear,   // a tossed message to the robot that does not tell where it goes
  forNode,   // a tossed message to the robot at one of the node's addresses
};

// The kludge window, and one byte past it to tell whether the file ends there.
std::vector<unsigned char>& textBuffer() {
  static std::vector<unsigned char> buffer(dravolk::unsent::kludgeWindow + 1);
  return buffer;
}

// Reads the header and, of a candidate, the text's kludge window. False with
// errno set on a read error.
bool judge(int file, const std::vector<NodeAddress>& addresses, MessageHeader& header, Verdict& verdict) {
  verdict = Verdict::other;
  if (!readHeader(file, header)) return false;
  if (!isTossedRobotMessage(header)) return true;
  std::vector<unsigned char>& buffer = textBuffer();
  std::size_t have = 0;
  if (!readAt(file, static_cast<off_t>(dravolk::messageHeaderSize), buffer.data(), buffer.size(), have)) {
    return false;
  }
  const bool ended = have < buffer.size();
  const std::size_t text = std::min(have, dravolk::unsent::kludgeWindow);
  const auto destination = dravolk::unsent::messageDestination(
      header, {reinterpret_cast<const char*>(buffer.data()), text}, ended);
  if (!destination) {
    verdict = Verdict::unclear;
  } else {
    verdict = dravolk::unsent::isForThisNode(*destination, addresses) ? Verdict::forNode : Verdict::transit;
  }
  return true;
}

enum class Outcome { unchanged, transit, unclear, changed, trouble };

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

// A second name for the file lets whoever holds it aim our write at a file
// they could not write; where the kernel does not refuse such links to
// others' files, a linked file is refused here.
bool hardLinksProtected() {
  const int file = open("/proc/sys/fs/protected_hardlinks", O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (file < 0) return false;
  char value = '0';
  const bool read = ::read(file, &value, 1) == 1;
  close(file);
  return read && value != '0';
}

Outcome trouble(const std::string& name, int error) {
  reportTrouble(name, error);
  return Outcome::trouble;
}

// Closes a file that was only read; a failure is still a failure.
bool closeRead(int file) { return close(file) == 0; }

Outcome clearSentMark(int directory, const std::string& name, const std::vector<NodeAddress>& addresses) {
  bool skip = false;
  OpenMessage reading = openRegularFile(directory, name, O_RDONLY, skip);
  if (reading.file < 0) {
    if (skip) return Outcome::unchanged;
    return trouble(name, errno);
  }
  MessageHeader header;
  Verdict verdict = Verdict::other;
  const bool read = judge(reading.file, addresses, header, verdict);
  const int readError = errno;
  if (!read) {
    close(reading.file);
    return trouble(name, readError);
  }
  if (!closeRead(reading.file)) return trouble(name, errno);
  switch (verdict) {
    case Verdict::other: return Outcome::unchanged;
    case Verdict::transit: return Outcome::transit;
    case Verdict::unclear: return Outcome::unclear;
    case Verdict::forNode: break;
  }

  // Read-only for everyone, root included, as every dravolk pass holds it.
  if ((reading.status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return trouble(name, EACCES);
  if (reading.status.st_nlink > 1 && !hardLinksProtected()) {
    std::fprintf(stderr, "dravolk-unsent: %s: the file has another name too (a hard link), refused\n",
                 printable(name).c_str());
    return Outcome::trouble;
  }
  OpenMessage writing = openRegularFile(directory, name, O_RDWR, skip);
  if (writing.file < 0) {
    if (skip) return Outcome::unchanged;
    return trouble(name, errno);
  }
  // The name may lead to another file by now; only the file that was read
  // is changed, and only if it still reads the same.
  if (writing.status.st_dev != reading.status.st_dev || writing.status.st_ino != reading.status.st_ino ||
      (writing.status.st_nlink > 1 && !hardLinksProtected())) {
    if (!closeRead(writing.file)) return trouble(name, errno);
    return Outcome::unchanged;
  }
  MessageHeader again;
  if (!judge(writing.file, addresses, again, verdict)) {
    const int error = errno;
    close(writing.file);
    return trouble(name, error);
  }
  if (verdict != Verdict::forNode) {
    if (!closeRead(writing.file)) return trouble(name, errno);
    return Outcome::unchanged;
  }
  dravolk::setAttributeWord(again, static_cast<std::uint16_t>(dravolk::attributeWord(again) & ~attribute::sent));
  // Only the bytes of the word that the file has: it never grows.
  const off_t size = writing.status.st_size;
  const auto offset = static_cast<off_t>(dravolk::attributeOffset);
  if (size <= offset) {
    if (!closeRead(writing.file)) return trouble(name, errno);
    return Outcome::unchanged;
  }
  const std::size_t length = static_cast<std::size_t>(std::min<off_t>(2, size - offset));
  ssize_t written = -1;
  do {
    written = pwrite(writing.file, again.bytes.data() + dravolk::attributeOffset, length, offset);
  } while (written < 0 && errno == EINTR);
  const int writeError = written < 0 ? errno : ENOSPC;
  if (written != static_cast<ssize_t>(length)) {
    close(writing.file);
    return trouble(name, writeError);
  }
  // A close that fails may have lost the write.
  if (close(writing.file) != 0) return trouble(name, errno);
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
  int error = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(entries);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    if (isMessageName(entry->d_name)) names.emplace_back(entry->d_name);
  }
  if (closedir(entries) != 0 && error == 0) error = errno;
  errno = error;
  if (error != 0) return false;
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return true;
}

struct CommandLine {
  std::vector<NodeAddress> addresses;
  const char* netmailDir = nullptr;
  bool help = false;
};

bool takeAddress(std::string_view text, CommandLine& line) {
  const auto address = dravolk::unsent::parseNodeAddress(text);
  if (!address) {
    std::fprintf(stderr, "dravolk-unsent: not an address: '%s' (ZONE:NET/NODE or ZONE:NET/NODE.POINT)\n",
                 printable(text).c_str());
    return false;
  }
  line.addresses.push_back(*address);
  return true;
}

// --address VALUE or --address=VALUE, as often as the node has addresses,
// and one directory; "--" ends the options.
bool readCommandLine(int argc, char** argv, CommandLine& line) {
  constexpr std::string_view addressOption = "--address";
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (options && word == "--") {
      options = false;
    } else if (options && word == "--help") {
      line.help = true;
    } else if (options && word == addressOption) {
      if (i + 1 >= argc || !takeAddress(argv[++i], line)) return false;
    } else if (options && word.starts_with(addressOption) && word[addressOption.size()] == '=') {
      if (!takeAddress(word.substr(addressOption.size() + 1), line)) return false;
    } else if (options && word.starts_with("-")) {
      return false;
    } else if (line.netmailDir != nullptr || word.empty()) {
      return false;
    } else {
      line.netmailDir = argv[i];
    }
  }
  return line.help || (line.netmailDir != nullptr && !line.addresses.empty());
}

// What was printed must have reached standard output, or the run failed.
int finish(int code) {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    reportTrouble("standard output", errno != 0 ? errno : EIO);
    return exitCode::trouble;
  }
  return code;
}

const char* messages(int count) { return count == 1 ? "message" : "messages"; }

}  // namespace

int main(int argc, char** argv) {
  CommandLine line;
  if (!readCommandLine(argc, argv, line)) {
    std::fputs(usageText, stderr);
    return exitCode::usage;
  }
  if (line.help) {
    std::fputs(usageText, stdout);
    return finish(exitCode::nothingChanged);
  }
  const char* const netmailDir = line.netmailDir;
  const int directory = open(netmailDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) {
    reportTrouble(netmailDir, errno);
    return exitCode::trouble;
  }
  std::vector<std::string> names;
  if (!listMessageNames(directory, names)) {
    reportTrouble(netmailDir, errno);
    close(directory);
    return exitCode::trouble;
  }
  int changed = 0;
  for (const std::string& name : names) {
    const Outcome outcome = clearSentMark(directory, name, line.addresses);
    if (outcome == Outcome::trouble) {
      // The messages before this one stay changed; the rest are untouched.
      std::printf("%d %s changed, then stopped\n", changed, messages(changed));
      close(directory);
      finish(exitCode::trouble);
      return exitCode::trouble;
    }
    if (outcome == Outcome::changed) {
      ++changed;
      std::printf("Sent cleared: %s\n", printable(name).c_str());
    } else if (outcome == Outcome::transit) {
      std::printf("Not for this node, left Sent: %s\n", printable(name).c_str());
    } else if (outcome == Outcome::unclear) {
      std::printf("Destination unclear, left Sent: %s\n", printable(name).c_str());
    }
  }
  if (close(directory) != 0) {
    std::printf("%d %s changed, then stopped\n", changed, messages(changed));
    reportTrouble(netmailDir, errno);
    finish(exitCode::trouble);
    return exitCode::trouble;
  }
  std::printf("%d %s changed\n", changed, messages(changed));
  return finish(changed > 0 ? exitCode::someChanged : exitCode::nothingChanged);
}
