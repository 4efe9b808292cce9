// dravolk-unsent --address ZONE:NET/NODE[.POINT] ... NETMAILDIR: clears the
// Sent mark that a tosser such as crashmail sets on every netmail it
// imports, so that dravolk Init selects the robot's messages. A message is
// changed only when it is addressed to the robot by Init's own rule, its
// marks are exactly what a tosser leaves (Sent set, Local and Received
// clear) and it goes to one of the node's addresses: transit mail that a
// tosser imported must be forwarded, never handed to the robot.
//
// It runs as root in directories that others may write, so it reaches them
// only through the program's own file system layer (unsent_files.h): a
// message is never opened through a symbolic link or a reparse point, only
// an ordinary file is read, and of a file only the attribute word is ever
// written: the file never grows and nothing is created there. The text
// behind the header is read, for its kludge lines, only of a message that
// the header makes a candidate, and no further than a fixed window.
//
// With --record FILE it keeps what it released (released_record.h), so
// that a netmail the tosser imports twice reaches the robot once: every
// message is judged first, the record is written with the releases before
// the first mark is cleared, and again once they are.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "control/failure.h"
#include "control/run_context.h"
#include "control/texts.h"
#include "scan/message_header.h"
#include "scan/robot_selection.h"
#include "unsent/destination_address.h"
#include "unsent/released_record_file.h"
#include "unsent/unsent_files.h"

namespace {

using dravolk::unsent::ReleaseChoices;
namespace attribute = dravolk::attribute;
using dravolk::FileHandle;
using dravolk::MessageHeader;
using dravolk::OpenAccess;
using dravolk::unsent::FileStatus;
using dravolk::unsent::MessageDirectory;
using dravolk::unsent::NodeAddress;

namespace exitCode {
constexpr int nothingChanged = 0;
constexpr int someChanged = 1;
constexpr int usage = 2;
constexpr int trouble = 3;
}  // namespace exitCode

constexpr std::uint16_t tosserMarks = attribute::received | attribute::sent | attribute::local;

const char* const usageText =
    "usage: dravolk-unsent --address ZONE:NET/NODE[.POINT] [--address ...] [--record FILE] NETMAILDIR\n"
    "Clears the Sent mark of every *.msg message in NETMAILDIR that is addressed\n"
    "to VORN at one of the addresses given and marked Sent but neither Local nor\n"
    "Received, as a tosser leaves the netmail it imports; mail for other nodes is\n"
    "left as it is. With --record, FILE keeps what was released, and a second\n"
    "copy of a message released before is left Sent. Exit status: 0 nothing\n"
    "changed, 1 some changed, 2 usage, 3 the directory, a message or the record\n"
    "could not be read or written.\n";

// Names come from a directory others write: control bytes are shown as
// octal escapes, so that a name cannot forge a line of the output or a log.
// A backslash is escaped too where it belongs to a name; in the directory
// given it only ever separates the parts, as it does to dravolk.
std::string printable(std::string_view name, bool isDirectory = false) {
  std::string shown;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127 || (c == '\\' && !isDirectory)) {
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
// dot are hidden, as they are to dravolk on Linux, on every host.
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

void reportTrouble(std::string_view what, std::string_view error, bool isDirectory = false) {
  std::fprintf(stderr, "dravolk-unsent: %s: %.*s\n", printable(what, isDirectory).c_str(),
               static_cast<int>(error.size()), error.data());
}

enum class Verdict {
  other,     // not a tossed message to the robot: none of our business
  transit,   // a tossed message to the robot, for another node
  unclear,   // a tossed message to the robot that does not tell where it goes
  forNode,   // a tossed message to the robot at one of the node's addresses
};

struct Judgement {
  // The kludge window, and one byte past it to tell whether the file ends
  // there; made once for the run's messages.
  std::vector<unsigned char> text = std::vector<unsigned char>(dravolk::unsent::kludgeWindow + 1);
  MessageHeader header;
  std::size_t headerBytes = 0;  // of the header, fewer where the file is shorter
  std::size_t textBytes = 0;    // of the kludge window, of a candidate
  Verdict verdict = Verdict::other;
  NodeAddress destination;  // of a candidate whose destination is known
  // With a record, only a message that it names as chosen, by its name and
  // digest, is changed.
  const ReleaseChoices* choices = nullptr;
};

// Reads the header (what the file does not have reads as zero) and, of a
// candidate, the text's kludge window.
FileStatus judge(dravolk::Run& run, FileHandle file, const std::vector<NodeAddress>& addresses, Judgement& judgement) {
  judgement.header = MessageHeader{};
  judgement.headerBytes = 0;
  judgement.textBytes = 0;
  judgement.verdict = Verdict::other;
  MessageHeader& header = judgement.header;
  FileStatus read =
      dravolk::unsent::readAt(run, file, 0, header.bytes.data(), header.bytes.size(), judgement.headerBytes);
  if (read.failed() || !isTossedRobotMessage(header)) return read;
  std::vector<unsigned char>& buffer = judgement.text;
  std::size_t have = 0;
  read = dravolk::unsent::readAt(run, file, dravolk::messageHeaderSize, buffer.data(), buffer.size(), have);
  if (read.failed()) return read;
  const bool ended = have < buffer.size();
  const std::size_t text = std::min(have, dravolk::unsent::kludgeWindow);
  judgement.textBytes = text;
  const auto destination = dravolk::unsent::messageDestination(
      header, {reinterpret_cast<const char*>(buffer.data()), text}, ended);
  if (!destination) {
    judgement.verdict = Verdict::unclear;
  } else {
    judgement.destination = *destination;
    judgement.verdict =
        dravolk::unsent::isForThisNode(*destination, addresses) ? Verdict::forNode : Verdict::transit;
  }
  return {};
}

enum class Outcome { unchanged, transit, unclear, changed, trouble };

Outcome trouble(const std::string& name, const FileStatus& status) {
  reportTrouble(name, dravolk::unsent::describe(status));
  return Outcome::trouble;
}

// The first failure counts; the file is closed all the same.
FileStatus closeAfter(dravolk::Run& run, FileHandle file, FileStatus earlier) {
  const FileStatus closed = dravolk::unsent::closeMessage(run, file);
  return earlier.failed() ? earlier : closed;
}

bool isGone(const FileStatus& status) { return status.kind == dravolk::ErrorKind::fileNotFound; }

// The record's digest of the message judged last.
dravolk::unsent::ReleaseDigest digestOf(const Judgement& judgement) {
  return dravolk::unsent::releaseDigest(
      judgement.header, {reinterpret_cast<const char*>(judgement.text.data()), judgement.textBytes});
}

Outcome clearSentMark(dravolk::Run& run, const MessageDirectory& directory, const std::string& name,
                      const std::vector<NodeAddress>& addresses, Judgement& judgement) {
  FileHandle reading = FileHandle::none;
  FileStatus opened = dravolk::unsent::openMessage(run, directory, name, OpenAccess::read, reading);
  if (isGone(opened)) return Outcome::unchanged;  // since the listing
  if (opened.failed()) return trouble(name, opened);
  if (const FileStatus read = closeAfter(run, reading, judge(run, reading, addresses, judgement)); read.failed()) {
    return trouble(name, read);
  }
  switch (judgement.verdict) {
    case Verdict::other: return Outcome::unchanged;
    case Verdict::transit: return Outcome::transit;
    case Verdict::unclear: return Outcome::unclear;
    case Verdict::forNode: break;
  }

  // A read-only message is refused here, root or not, as every dravolk
  // pass holds it, and so is one with another name that anyone could have
  // given it.
  FileHandle writing = FileHandle::none;
  opened = dravolk::unsent::openMessage(run, directory, name, OpenAccess::readWrite, writing);
  if (isGone(opened)) return Outcome::unchanged;
  if (opened.failed()) return trouble(name, opened);
  // The name may lead to another file by now: only one that still reads as
  // the robot's mail for this node is changed.
  if (const FileStatus read = judge(run, writing, addresses, judgement); read.failed()) {
    return trouble(name, closeAfter(run, writing, read));
  }
  // Only the bytes of the word that the file has: it never grows.
  const std::size_t offset = dravolk::attributeOffset;
  if (judgement.verdict != Verdict::forNode || judgement.headerBytes <= offset ||
      (judgement.choices != nullptr && !judgement.choices->chosen(name, digestOf(judgement)))) {
    const FileStatus closed = dravolk::unsent::closeMessage(run, writing);
    return closed.failed() ? trouble(name, closed) : Outcome::unchanged;
  }
  MessageHeader& header = judgement.header;
  dravolk::setAttributeWord(header, static_cast<std::uint16_t>(dravolk::attributeWord(header) & ~attribute::sent));
  const std::size_t length = std::min<std::size_t>(2, judgement.headerBytes - offset);
  const FileStatus written =
      closeAfter(run, writing, dravolk::unsent::writeAt(run, writing, offset, header.bytes.data() + offset, length));
  return written.failed() ? trouble(name, written) : Outcome::changed;
}

// The message names in the directory, in number order for names of digits.
FileStatus listMessageNames(dravolk::Run& run, MessageDirectory& directory, std::vector<std::string>& names) {
  FileStatus listed = dravolk::unsent::listMessageFiles(run, directory, names);
  if (listed.failed()) return listed;
  names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& name) { return !isMessageName(name); }),
              names.end());
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return {};
}

struct CommandLine {
  std::vector<NodeAddress> addresses;
  const char* netmailDir = nullptr;
  const char* record = nullptr;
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
  constexpr std::string_view recordOption = "--record";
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
    } else if (options && word == recordOption) {
      if (i + 1 >= argc || line.record != nullptr || argv[i + 1][0] == '\0') return false;
      line.record = argv[++i];
    } else if (options && word.starts_with(recordOption) && word[recordOption.size()] == '=') {
      if (line.record != nullptr || word.size() == recordOption.size() + 1) return false;
      line.record = argv[i] + recordOption.size() + 1;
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
    reportTrouble("standard output", std::strerror(errno != 0 ? errno : EIO));
    return exitCode::trouble;
  }
  return code;
}

const char* messages(int count) { return count == 1 ? "message" : "messages"; }

// The messages before a failure stay changed; the rest are untouched.
int stopped(int changed) {
  std::printf("%d %s changed, then stopped\n", changed, messages(changed));
  finish(exitCode::trouble);
  return exitCode::trouble;
}

// Where a run has got to: what it works on, and how many messages it has
// changed once it works on them (-1 before).
struct Progress {
  std::string subject;
  int changed = -1;
};

// ZONE:NET/NODE.POINT as the message gives it; without a zone, NET/NODE.
std::string addressText(const NodeAddress& address) {
  std::string text = address.zone == 0 ? "" : std::to_string(address.zone) + ":";
  text += std::to_string(address.net) + "/" + std::to_string(address.node);
  if (address.point != 0) text += "." + std::to_string(address.point);
  return text;
}

// Every message judged before any is changed: which of the node's tossed
// mail to release, and which to leave Sent as a copy of what was released.
Outcome chooseReleases(dravolk::Run& run, const MessageDirectory& directory, const std::vector<std::string>& names,
                       const CommandLine& line, Judgement& judgement, ReleaseChoices& choices,
                       std::unordered_map<std::string, ReleaseChoices::Choice>& leftSent, std::string& subject) {
  for (const std::string& name : names) {
    subject = name;
    FileHandle reading = FileHandle(-1);
    const FileStatus opened = dravolk::unsent::openMessage(run, directory, name, OpenAccess::read, reading);
    if (isGone(opened)) continue;
    if (opened.failed()) return trouble(name, opened);
    if (const FileStatus read = closeAfter(run, reading, judge(run, reading, line.addresses, judgement));
        read.failed()) {
      return trouble(name, read);
    }
    if (judgement.verdict != Verdict::forNode) continue;
    const ReleaseChoices::Choice choice = choices.choose(digestOf(judgement), name);
    if (choice != ReleaseChoices::Choice::release) leftSent.emplace(name, choice);
  }
  return Outcome::unchanged;
}

const char* leftSentLine(ReleaseChoices::Choice choice) {
  switch (choice) {
    case ReleaseChoices::Choice::copy: return "Copy of a message released before, left Sent: %s\n";
    case ReleaseChoices::Choice::full: return "Record full for this run, left Sent: %s\n";
    default: return "Name too long for the record, left Sent: %s\n";
  }
}

bool storeRecord(dravolk::unsent::ReleasedRecordFile& file, const CommandLine& line,
                 const dravolk::unsent::ReleasedRecord& record) {
  const FileStatus stored = dravolk::unsent::storeReleasedRecord(file, record);
  // The path as given: a backslash in it only separates its parts.
  if (stored.failed()) reportTrouble(line.record, dravolk::unsent::describe(stored), true);
  return !stored.failed();
}

int clearDirectory(dravolk::Run& run, const CommandLine& line, Progress& progress) {
  std::string& subject = progress.subject;
  // The record before anything else: while it cannot be read, no mark is
  // cleared, as the program cannot tell what it released.
  dravolk::unsent::ReleasedRecordFile recordFile;
  std::optional<ReleaseChoices> choices;
  if (line.record != nullptr) {
    dravolk::unsent::ReleasedRecord record;
    std::string fault;
    const FileStatus loaded = dravolk::unsent::loadReleasedRecord(recordFile, line.record, record, fault);
    if (loaded.failed()) {
      reportTrouble(line.record,
                    std::string(dravolk::unsent::describe(loaded)) +
                        "; no mark is cleared until it is mended or moved away",
                    true);
      finish(exitCode::trouble);
      return exitCode::trouble;
    }
    choices.emplace(std::move(record));
  }
  subject = line.netmailDir;
  MessageDirectory directory = dravolk::unsent::messageDirectory(run, line.netmailDir);
  std::vector<std::string> names;
  if (const FileStatus listed = listMessageNames(run, directory, names); listed.failed()) {
    reportTrouble(subject, dravolk::unsent::describe(listed), true);
    return exitCode::trouble;
  }
  int& changed = progress.changed;
  changed = 0;
  Judgement judgement;
  // Written with this run's releases before their marks are cleared, so
  // that a run cut short never releases one of them a second time.
  std::unordered_map<std::string, ReleaseChoices::Choice> leftSent;
  std::optional<dravolk::unsent::ReleasedRecord> beforeClearing;
  if (choices) {
    judgement.choices = &*choices;
    if (chooseReleases(run, directory, names, line, judgement, *choices, leftSent, subject) == Outcome::trouble) {
      return stopped(changed);
    }
    if (choices->mustWrite()) {
      beforeClearing = choices->beforeClearing();
      if (!storeRecord(recordFile, line, *beforeClearing)) return stopped(changed);
    }
  }
  std::vector<std::string> cleared;
  for (const std::string& name : names) {
    subject = name;
    if (const auto left = leftSent.find(name); left != leftSent.end()) {
      std::printf(leftSentLine(left->second), printable(name).c_str());
      continue;
    }
    const Outcome outcome = clearSentMark(run, directory, name, line.addresses, judgement);
    if (outcome == Outcome::trouble) return stopped(changed);
    if (outcome == Outcome::changed) {
      ++changed;
      cleared.push_back(name);
      std::printf("Sent cleared: %s\n", printable(name).c_str());
    } else if (outcome == Outcome::transit) {
      std::printf("Not for this node (%s), left Sent: %s\n", addressText(judgement.destination).c_str(),
                  printable(name).c_str());
    } else if (outcome == Outcome::unclear) {
      std::printf("Destination unclear, left Sent: %s\n", printable(name).c_str());
    }
  }
  if (beforeClearing) {
    const dravolk::unsent::ReleasedRecord afterClearing = choices->afterClearing(cleared);
    if (afterClearing != *beforeClearing && !storeRecord(recordFile, line, afterClearing)) return stopped(changed);
  }
  std::printf("%d %s changed\n", changed, messages(changed));
  return finish(changed > 0 ? exitCode::someChanged : exitCode::nothingChanged);
}

}  // namespace

int main(int argc, char** argv) {
  dravolk::unsent::startHostFiles(argc, argv);
  CommandLine line;
  if (!readCommandLine(argc, argv, line)) {
    std::fputs(usageText, stderr);
    return exitCode::usage;
  }
  if (line.help) {
    std::fputs(usageText, stdout);
    return finish(exitCode::nothingChanged);
  }
  // The one run, with the host's own file system, handed down to every call.
  dravolk::Run run;
  Progress progress;
  try {
    return clearDirectory(run, line, progress);
  } catch (const dravolk::Failure& failure) {
    // The program's own rules refused a name (the directory's, as dravolk
    // Init would refuse it) or a byte; nothing after it was touched.
    const std::string_view name = dravolk::failureName(failure.number);
    reportTrouble(progress.subject, name.empty() ? "failure " + std::to_string(failure.number) : std::string(name),
                  progress.changed < 0);
    if (progress.changed >= 0) return stopped(progress.changed);
    finish(exitCode::trouble);
    return exitCode::trouble;
  }
}
