// The fault sweep. Each pass runs once on a small netmail directory with the
// fault shim recording every host call it makes; then, for every one of
// those calls and every error that matters, the pass runs again on a fresh
// copy with that one call failing. Each run must end as the failure rules
// say for that call and error, and must leave the mail in a state the rules
// allow: no message text changed, no header byte changed but the Received
// bit a Tweek clears, deletions only in list order, DV.$$$ old, new, or
// (while Init was writing it) a prefix of the new lines.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "control/failure.h"
#include "fault_injection/fault_driver.h"
#include "platform/linux/linux_error_kinds.h"
#include "platform/linux/linux_trusted_path.h"
#include "support/netmail_files.h"
#include "support/program_run.h"

namespace dravolk {
namespace {

using testing::consoleLines;
using testing::Fault;
using testing::RunResult;
using testing::trapLines;
using testing::ShimRun;
using testing::TempDir;
using testing::TracedCall;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// The netmail directory every run starts from.

constexpr std::size_t headerSize = 190;
constexpr std::uint16_t privateMark = 1;
constexpr std::uint16_t receivedMark = 4;

std::string messageBytes(std::string_view toName, std::uint16_t attributes, std::string_view text) {
  return testing::messageHeaderBytes(toName, attributes) + std::string(text);
}

struct FixtureFile {
  std::string path;  // relative to the run's directory
  std::string bytes;
  bool readOnly = false;
};

// Init selects 9, 6 and 1: 2 is to someone else, 4 is Received, README.MSG
// reads as message 0, which does not exist. 6 is a short file, 9 read-only.
std::vector<FixtureFile> netmail(std::uint16_t firstAttributes) {
  return {
      {"NET/1.msg", messageBytes("Vorn", firstAttributes, "Hello robot, this is one.\r\n")},
      {"NET/2.msg", messageBytes("Sysop", 0, "For the sysop.\r\n")},
      {"NET/4.msg", messageBytes("VORN", receivedMark | privateMark, "Handled already.\r\n")},
      {"NET/6.msg", messageBytes("VORN", 0, "").substr(0, 100)},
      {"NET/9.msg", messageBytes(" vorn ", 0, "Read-only one.\r\n"), true},
      {"NET/README.MSG", "Not a message at all.\r\n"},
  };
}

struct Scenario {
  const char* name;
  char pass;  // I, T, K or R
  std::vector<std::string> arguments;
  std::vector<FixtureFile> files;
  std::vector<std::string> listed;  // DV.$$$ entries as the passes read them, in order
};

std::string listBytes(const std::vector<std::string>& entries) {
  std::string bytes;
  for (const std::string& entry : entries) bytes += entry + "\r\n";
  return bytes;
}

Scenario withList(Scenario scenario, const std::vector<std::string>& entries) {
  scenario.files.push_back({"DV.$$$", listBytes(entries)});
  scenario.listed = entries;
  return scenario;
}

Scenario initFirstCycle() { return {"Init, first cycle", 'I', {"Init", "NET"}, netmail(privateMark), {}}; }

Scenario initReplacingList() {
  // The last cycle's list, longer than the new one, so that a list left
  // uncut or half written shows.
  Scenario scenario{"Init over an old list", 'I', {"Init", "NET"}, netmail(privateMark), {}};
  scenario.files.push_back({"DV.$$$", listBytes({"NET\\2.msg", "NET\\4.msg", "NET\\12.msg", "NET\\13.msg"})});
  return scenario;
}

// The robot has marked 1 Received. 8 is gone since Init; 9 is read-only and
// comes last, so the pass ends with 75 after handling the others.
Scenario tweek() {
  return withList({"Tweek", 'T', {"Tweek"}, netmail(receivedMark | privateMark), {}},
                  {"NET\\1.msg", "NET\\4.msg", "", "NET\\6.msg", "NET\\8.msg", "NET\\9.msg"});
}

Scenario kill() {
  return withList({"K", 'K', {"K"}, netmail(receivedMark | privateMark), {}},
                  {"NET\\6.msg", "NET\\4.msg", "NET\\8.msg", "NET\\1.msg"});
}

Scenario rewrite() {
  return withList({"R", 'R', {"R"}, netmail(receivedMark | privateMark), {}},
                  {"NET\\1.msg", "NET\\6.msg", "NET\\8.msg", "NET\\4.msg"});
}

void layOut(const fs::path& root, const std::vector<FixtureFile>& files) {
  for (const FixtureFile& file : files) {
    const fs::path path = root / file.path;
    fs::create_directories(path.parent_path());
    testing::writeFileBytes(path, file.bytes);
    if (file.readOnly) chmod(path.c_str(), 0444);
  }
}

struct FileState {
  std::string bytes;
  unsigned mode = 0;
  bool operator==(const FileState&) const = default;
};
using Snapshot = std::map<std::string, FileState>;  // relative path -> state

Snapshot snapshot(const fs::path& root) {
  Snapshot files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_directory() || entry.path().filename() == passLockName) continue;
    struct stat status {};
    lstat(entry.path().c_str(), &status);
    files[fs::relative(entry.path(), root).generic_string()] =
        FileState{S_ISREG(status.st_mode) ? testing::readFileBytes(entry.path()) : "<not a file>",
                  static_cast<unsigned>(status.st_mode & 07777)};
  }
  return files;
}

// "NET\6.msg" as the snapshot names it.
std::string snapshotName(const std::string& entry) {
  std::string name = entry;
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

// ---------------------------------------------------------------------------
// What each call is for, read from the recorded run.

enum class Call {
  console,           // a write to standard output
  lock,              // the creation of the pass lock file and its flock
  lockFile,          // the open of an existing pass lock file, and its fstat
  workingDirectory,  // the first open of "." and its fstat, to judge and lock it
  trustWalk,         // the open and fstat of ".." on the way up from a directory to act in
  trustClose,        // the close of a handle on that way up
  kernelSetting,     // the read of fs.protected_hardlinks
  driveQuery,        // statvfs: the free-space question of the name check
  currentDirectory,  // getcwd: completing a relative name
  directoryRead,     // the open, fstat and readdir of a directory, read once per run
  readingOpen,       // a message in the scan, DV.$$$ in the list passes; its fstat
  writingOpen,       // DV.$$$ created or opened for writing; its fstat
  updateOpen,        // a listed message opened for reading and writing, or for one
                     // of them after a refusal; its fstat
  transfer,          // pread, pwrite, ftruncate of a file
  closing,           // close of a file the program opened
  refusedClose,      // close of a handle the update open refused itself
  closingAtEnd,      // close by endProgram after the trap has reported
  deleting,          // the stat before an unlink, and the unlink
  consoleWidth,      // open and close of the controlling terminal, asked for its width
};

const char* callName(Call call) {
  switch (call) {
    case Call::console: return "console write";
    case Call::lock: return "lock";
    case Call::lockFile: return "lock file";
    case Call::workingDirectory: return "working directory";
    case Call::trustWalk: return "way up";
    case Call::trustClose: return "close on the way up";
    case Call::kernelSetting: return "kernel setting";
    case Call::driveQuery: return "drive query";
    case Call::currentDirectory: return "current directory";
    case Call::directoryRead: return "directory read";
    case Call::readingOpen: return "open for reading";
    case Call::writingOpen: return "open for writing";
    case Call::updateOpen: return "open for update";
    case Call::transfer: return "read or write";
    case Call::closing: return "close";
    case Call::refusedClose: return "close of a refused handle";
    case Call::closingAtEnd: return "close in endProgram";
    case Call::deleting: return "delete";
    case Call::consoleWidth: return "console width";
  }
  return "?";
}

const std::vector<std::string> errnos{"EIO",   "ENOSPC", "EACCES", "EROFS", "EMFILE",
                                      "ENOMEM", "ELOOP",  "ENXIO",  "ESPIPE", "EBUSY"};

// The failure number each call must raise, by the rules for its operation,
// for each errno above. 0: no failure; the outcome the rules give instead
// is told in expectationFor below.
//
// - A disk error (EIO) is 57 everywhere, a write-protected disk (EROFS) 70,
//   no memory (ENOMEM) 7, a busy file or device (EBUSY) 70 as a sharing
//   violation; EACCES is 75, never 70.
// - What the kernel answers for something that is no regular file, where a
//   message or DV.$$$ is opened, read or written (ELOOP for a symbolic
//   link, ENXIO for a socket or an unread FIFO, ESPIPE for a FIFO's read),
//   is refused as EACCES is: 75.
// - Opening for reading: any other refusal is 53; for writing or creating,
//   no handle or no directory entry (EMFILE, ENOSPC) is 67; for update any
//   other refusal is 75, and EACCES or EBUSY first retries with less access.
// - A read or write: a full disk (ENOSPC) is 61, any other refusal 75.
// - Deleting: any refusal but access denied is 53.
// - A drive whose free space cannot be asked is a disk error (57) unless
//   memory ran out; a current directory that cannot be read is 68 whatever
//   the error.
// - A directory read raises disk errors, and 67 when no handle is left to
//   read it with (a message that is there must never pass for missing);
//   anything else reads as nothing found.
// - The lock is given up where it cannot be made or taken: the pass runs as
//   it would alone. A lock file that is there but cannot be opened or
//   looked at, a working directory that cannot be held, and a directory
//   whose way up cannot be looked at are not proven safe: 75, but for a
//   disk error, no handle or no memory; a close on the way up is ignored.
struct ExpectationRow {
  Call call;
  int numbers[10];
};
constexpr ExpectationRow expectationTable[] = {
    //                        EIO ENOSPC EACCES EROFS EMFILE ENOMEM ELOOP ENXIO ESPIPE EBUSY
    {Call::lock,             {0,  0,     0,     0,    0,     0,     0,    0,    0,    0}},
    {Call::lockFile,         {57, 75,    75,    70,   67,    7,     75,   75,   75,    75}},
    {Call::workingDirectory, {57, 75,    75,    70,   67,    7,     75,   75,   75,    75}},
    {Call::trustWalk,        {57, 75,    75,    70,   67,    7,     75,   75,   75,    75}},
    {Call::trustClose,       {0,  0,     0,     0,    0,     0,     0,    0,    0,    0}},
    {Call::driveQuery,       {57, 57,    57,    57,   57,    7,     57,   57,   57,    57}},
    {Call::currentDirectory, {68, 68,    68,    68,   68,    68,    68,   68,   68,    68}},
    {Call::directoryRead,    {57, 0,     0,     70,   67,    7,     0,    0,    0,    70}},
    {Call::readingOpen,      {57, 53,    75,    70,   67,    7,     75,   75,   75,    70}},
    {Call::writingOpen,      {57, 67,    75,    70,   67,    7,     75,   75,   75,    70}},
    {Call::updateOpen,       {57, 75,    75,    70,   67,    7,     75,   75,   75,    75}},
    {Call::transfer,         {57, 61,    75,    70,   75,    7,     75,   75,   75,    70}},
    {Call::closing,          {57, 61,    75,    70,   67,    7,     75,   75,   75,    70}},
    {Call::refusedClose,     {0,  0,     0,     0,    0,     0,     0,    0,    0,    0}},
    {Call::closingAtEnd,     {0,  0,     0,     0,    0,     0,     0,    0,    0,    0}},
    {Call::deleting,         {57, 53,    75,    70,   53,    7,     75,   75,   75,    70}},
};

int tableNumber(Call call, const std::string& error) {
  const auto column = std::find(errnos.begin(), errnos.end(), error) - errnos.begin();
  for (const ExpectationRow& row : expectationTable) {
    if (row.call == call) return row.numbers[column];
  }
  return 0;
}

// The errno values of the list above, by name.
int errnoNamed(const std::string& name) {
  static const std::map<std::string, int> values{{"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EACCES", EACCES},
                                                 {"EROFS", EROFS},   {"EMFILE", EMFILE}, {"ENOMEM", ENOMEM},
                                                 {"ELOOP", ELOOP},   {"ENXIO", ENXIO},   {"ESPIPE", ESPIPE},
                                                 {"EBUSY", EBUSY}};
  return values.at(name);
}

// Each operation of the program's table beside the calls of the sweep that
// make it: how the Linux host reads the errno of those calls, and the number
// the sweep must then see.
struct TableCounterpart {
  HostOperation operation;
  Call call;
  ErrorKind (*hostKind)(int error);
  // The number the operation's rules give for the kind, where that is
  // more than its row's.
  int (*expected)(HostOperation operation, ErrorKind kind);
};

ErrorKind accessKind(int error) { return errorKindForErrno(error); }
ErrorKind creationKind(int error) { return errorKindForErrno(error, HostCall::create); }
// The drive question tells the program only of no memory and of a disk
// that does not answer.
ErrorKind driveKind(int error) { return error == ENOMEM ? ErrorKind::outOfMemory : ErrorKind::otherIo; }

int rowNumber(HostOperation operation, ErrorKind kind) { return failureFor(operation, kind); }
// A refused update is opened again with less access, which the sweep's
// fault does not meet: then the header's read or write is refused.
int updateNumber(HostOperation operation, ErrorKind kind) {
  if (kind == ErrorKind::accessDenied || kind == ErrorKind::sharingViolation) {
    return failureFor(HostOperation::transfer, ErrorKind::accessDenied);
  }
  return failureFor(operation, kind);
}
// A listing refused is 75 for Init (the rule for a refused directory read
// in expectationFor); the list passes only look names up.
int listingNumber(HostOperation operation, ErrorKind kind) {
  return kind == ErrorKind::accessDenied ? 0 : failureFor(operation, kind);
}

const TableCounterpart tableCounterparts[] = {
    {HostOperation::driveQuery, Call::driveQuery, driveKind, rowNumber},
    {HostOperation::openForReading, Call::readingOpen, accessKind, rowNumber},
    // DV.$$$ opened for writing where it is, created where it is not.
    {HostOperation::openForWriting, Call::writingOpen, accessKind, rowNumber},
    {HostOperation::creation, Call::writingOpen, creationKind, rowNumber},
    {HostOperation::openForUpdate, Call::updateOpen, accessKind, updateNumber},
    {HostOperation::transfer, Call::transfer, accessKind, rowNumber},
    {HostOperation::closing, Call::closing, accessKind, rowNumber},
    {HostOperation::search, Call::directoryRead, accessKind, rowNumber},
    {HostOperation::listing, Call::directoryRead, accessKind, listingNumber},
    {HostOperation::deletion, Call::deleting, accessKind, rowNumber},
};

// The program's table and the sweep's, row by row: a number changed in
// one must be changed in the other. The pass lock has no counterpart: the
// Linux host goes on without a lock it cannot take.
TEST(FaultSweep, ExpectsWhatTheProgramsTableGives) {
  for (int row = 0; row <= static_cast<int>(HostOperation::passLock); ++row) {
    const auto operation = static_cast<HostOperation>(row);
    if (operation == HostOperation::passLock) continue;
    int walked = 0;
    for (const TableCounterpart& counterpart : tableCounterparts) {
      if (counterpart.operation != operation) continue;
      ++walked;
      for (const std::string& error : errnos) {
        const ErrorKind kind = counterpart.hostKind(errnoNamed(error));
        EXPECT_EQ(counterpart.expected(operation, kind), tableNumber(counterpart.call, error))
            << "row " << row << " (" << callName(counterpart.call) << "), " << error;
      }
    }
    EXPECT_GT(walked, 0) << "row " << row << " of the program's table has no counterpart in the sweep";
  }
}

bool isList(const std::string& target) { return target.size() >= 6 && target.ends_with("DV.$$$"); }

unsigned openFlags(const TracedCall& call) {
  return static_cast<unsigned>(std::stoul(call.detail.substr(call.detail.find('=') + 1), nullptr, 16));
}

// The working directory is opened as "." and held; the way up from a
// directory is taken by ".."; every other directory is opened from the one
// above it.
bool isWorkingDirectoryOpen(const TracedCall& call) { return call.kind == "open" && call.target == "."; }
bool isWayUp(const TracedCall& call) { return call.target.ends_with(".."); }
bool isLockFile(const TracedCall& call) { return fs::path(call.target).filename() == passLockName; }
bool isDirectoryOpen(const TracedCall& call) {
  return call.kind == "open" && !isWorkingDirectoryOpen(call) && !isWayUp(call) &&
         (openFlags(call) & O_DIRECTORY) != 0;
}

// The next call after `index` that is not a console write.
const TracedCall* nextFileCall(const std::vector<TracedCall>& trace, std::size_t index) {
  for (std::size_t i = index + 1; i < trace.size(); ++i) {
    if (trace[i].target != "<stdout>") return &trace[i];
  }
  return nullptr;
}

bool isConsoleWrite(const TracedCall& call) { return call.kind == "write" && call.target == "<stdout>"; }

// Console bytes the recorded run had written before call `index`.
std::size_t consoleBytesBefore(const std::vector<TracedCall>& trace, std::size_t index) {
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (isConsoleWrite(trace[i]) && trace[i].result.find_first_not_of("0123456789") == std::string::npos) {
      bytes += std::stoul(trace[i].result);
    }
  }
  return bytes;
}

std::optional<Call> classify(const std::vector<TracedCall>& trace, std::size_t index, char pass,
                             const std::string& recordedOutput) {
  const TracedCall& call = trace[index];
  const std::string& kind = call.kind;
  if (isConsoleWrite(call)) return Call::console;
  if ((kind == "open" || kind == "close") && call.target == "/dev/tty") return Call::consoleWidth;
  if (kind == "statvfs") return Call::driveQuery;
  if (kind == "getcwd") return Call::currentDirectory;
  if (kind == "opendir" || kind == "readdir") return Call::directoryRead;
  if (kind == "flock") return Call::lock;
  // Read once; where it cannot be, hard links are refused as if unguarded,
  // which the fixture's single-named files pass.
  if (call.target == "/proc/sys/fs/protected_hardlinks") return Call::kernelSetting;
  if (kind == "fstat" && isLockFile(call)) return Call::lockFile;
  if (isWayUp(call)) return kind == "close" ? Call::trustClose : Call::trustWalk;
  if (kind == "close" && call.target == ".") return Call::trustClose;  // the lock's look at "."
  if (isWorkingDirectoryOpen(call)) {
    for (std::size_t i = 0; i < index; ++i) {
      if (isWorkingDirectoryOpen(trace[i])) return Call::directoryRead;
    }
    return Call::workingDirectory;
  }
  if (kind == "open" && isLockFile(call)) return (openFlags(call) & O_CREAT) != 0 ? Call::lock : Call::lockFile;
  if (isDirectoryOpen(call)) return Call::directoryRead;
  if (kind == "open") {
    const unsigned flags = openFlags(call);
    if (isList(call.target)) {
      return (flags & O_ACCMODE) == O_RDONLY ? Call::readingOpen : Call::writingOpen;
    }
    return pass == 'I' ? Call::readingOpen : Call::updateOpen;
  }
  if (kind == "fstat") {
    // A directory is looked at once when it is read and once more when it
    // is judged fit to act in.
    for (std::size_t i = index; i-- > 0;) {
      if (trace[i].kind == "open" && trace[i].target == call.target) break;
      if (trace[i].kind == "fstat" && trace[i].target == call.target) return Call::trustWalk;
    }
    for (std::size_t i = index; i-- > 0;) {
      if (trace[i].kind == "open" && trace[i].target == call.target) return classify(trace, i, pass, recordedOutput);
    }
    return std::nullopt;
  }
  if (kind == "read" || kind == "write" || kind == "ftruncate") return Call::transfer;
  if (kind == "close") {
    const std::size_t trapAt = recordedOutput.find("A Fatal error");
    if (trapAt != std::string::npos && consoleBytesBefore(trace, index) > trapAt) return Call::closingAtEnd;
    const TracedCall* next = nextFileCall(trace, index);
    if (next != nullptr && next->kind == "open" && next->target == call.target) return Call::refusedClose;
    return Call::closing;
  }
  if (kind == "stat") {
    const TracedCall* next = nextFileCall(trace, index);
    if (next != nullptr && next->kind == "unlink" && next->target == call.target) return Call::deleting;
    return std::nullopt;
  }
  if (kind == "unlink") return Call::deleting;
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// What a faulted run must end in.

enum class Outcome {
  failure,           // the trap with the number, after what was printed before the call
  asRecorded,        // the fault is absorbed: everything as in the recorded run
  consoleLoss,       // as recorded, less the console bytes the fault dropped
  lateReport,        // as recorded, then the host's report of a failure in endProgram
  nothingFound,      // Init finds no message; a list pass finds no DV.$$$
  firstEntryMissed,  // the first listed message reads as gone and is passed over
  allEntriesMissed,  // every listed message reads as gone: the pass ends its cycle
                     // without touching one
};

struct Expectation {
  Outcome outcome = Outcome::failure;
  int number = 0;
  std::string output;
  int exitCode = 0;
};

struct Recorded {
  Scenario scenario;
  ShimRun run;
  Snapshot before;
  Snapshot after;
  std::size_t firstListCall = 0;  // index of the first open of DV.$$$, or the trace's end
};

std::string banner(const std::string& output) {
  std::size_t end = 0;
  for (int line = 0; line < 3; ++line) end = output.find("\r\n", end) + 2;
  return output.substr(0, end);
}

std::string lateReportPrefix(int number) { return "\r\n" + std::string(failureName(number)) + " in module DRAVOLK at address "; }

std::optional<Expectation> expectationFor(const Recorded& recorded, std::size_t index, Call call,
                                          const std::string& error) {
  const std::vector<TracedCall>& trace = recorded.run.trace;
  const TracedCall& faulted = trace[index];
  const std::string& output = recorded.run.result.output;
  const char pass = recorded.scenario.pass;
  const std::size_t printed = consoleBytesBefore(trace, index);
  Expectation expected;
  expected.output = output;
  expected.exitCode = recorded.run.result.exitCode;

  if (call == Call::console) {
    const std::size_t size = std::stoul(faulted.result);
    expected.outcome = Outcome::consoleLoss;
    // A failed write drops its bytes; a short one fills the disk, and all
    // that follows is lost too. The run goes on to its row either way.
    expected.output = error == "short" ? output.substr(0, printed + size / 2)
                                       : output.substr(0, printed) + output.substr(printed + size);
    return expected;
  }
  if (error == "short") {
    if (faulted.kind == "read") {
      expected.outcome = Outcome::asRecorded;  // the rest is read on
      return expected;
    }
    expected.outcome = Outcome::failure;
    expected.number = failure::diskFull;
    expected.output = output.substr(0, printed) + trapLines(expected.number);
    // DV.$$$ still holds buffered lines; writing them out in endProgram
    // finds the disk full again.
    if (isList(faulted.target)) expected.output += lateReportPrefix(failure::diskFull);
    expected.exitCode = 255;
    return expected;
  }

  // An unreadable working directory is opened only to be entered; names in
  // it are used as spelled, which the fixture's are.
  const bool enteredOnly = call == Call::workingDirectory && faulted.kind == "open" && error == "EACCES";
  if (call == Call::refusedClose || call == Call::consoleWidth || call == Call::lock || call == Call::trustClose ||
      call == Call::kernelSetting || enteredOnly) {
    // The width stays 80 when the terminal cannot be asked; a pass that
    // cannot lock goes on without the lock.
    expected.outcome = Outcome::asRecorded;
    return expected;
  }
  if (call == Call::closingAtEnd) {
    expected.outcome = Outcome::lateReport;
    expected.output += lateReportPrefix(tableNumber(Call::closing, error));
    return expected;
  }
  if (call == Call::directoryRead && tableNumber(call, error) == 0) {
    const bool root = faulted.target == "<root>" || faulted.target == ".";  // the working directory
    // A directory that refuses to be listed is looked into by name, as the
    // program spells it: DV.$$$ and NET are found so, the scan's pattern
    // and the upper-cased message names are not.
    const bool opening = faulted.kind == "opendir" || isDirectoryOpen(faulted) || isWorkingDirectoryOpen(faulted);
    // Refused at the open or at the read, the directory is entered only.
    const bool refused = error == "EACCES" && (opening || faulted.kind == "readdir");
    if (refused && root) {
      expected.outcome = Outcome::asRecorded;
      return expected;
    }
    if (refused && pass == 'I') {
      // Init's listing of it is refused, never taken for an empty one.
      expected.outcome = Outcome::failure;
      expected.number = failure::pathFileAccessError;
      expected.output = output.substr(0, printed) + trapLines(expected.number);
      expected.exitCode = 255;
      return expected;
    }
    if (refused) {
      const std::string count = " " + std::to_string(recorded.scenario.listed.size()) + " ";
      expected.outcome = Outcome::allEntriesMissed;
      expected.output = banner(output) + count +
                        consoleLines({pass == 'K' ? "Messages Killed" : "Messages Proccessed", "Exiting With Errorlevel 1"});
      expected.exitCode = 1;
      return expected;
    }
    if (pass != 'I' && !root) {
      expected.outcome = Outcome::firstEntryMissed;
      return expected;
    }
    expected.outcome = Outcome::nothingFound;
    expected.output = banner(output) +
                      (pass == 'I' ? consoleLines({"Scanning Netmail Directory..........",
                                                   "No Vorn Messages to proccess", "Exiting with errorlevel 0"})
                                   : consoleLines({"You must run Dravolk Init First!", "Exiting errorlevel 0"}));
    expected.exitCode = 0;
    return expected;
  }
  expected.outcome = Outcome::failure;
  expected.number = tableNumber(call, error);
  // The update's last fallback, for reading only, has none after it: a
  // busy file there is the sharing violation itself.
  if (call == Call::updateOpen && error == "EBUSY" && faulted.kind == "open" &&
      (openFlags(faulted) & O_ACCMODE) == O_RDONLY) {
    expected.number = 70;
  }
  if (expected.number == 0) return std::nullopt;
  expected.output = output.substr(0, printed) + trapLines(expected.number);
  expected.exitCode = 255;
  return expected;
}

// ---------------------------------------------------------------------------
// The state a run leaves.

std::string describe(const std::optional<FileState>& file) {
  if (!file) return "absent";
  return std::to_string(file->bytes.size()) + " bytes, mode " + std::to_string(file->mode);
}

std::optional<FileState> stateIn(const Snapshot& files, const std::string& name) {
  const auto found = files.find(name);
  if (found == files.end()) return std::nullopt;
  return found->second;
}

// A header write cut short: every header byte is the old one or the new
// one, the length lies between, and the text behind the header is the old.
bool isBetween(const FileState& now, const FileState& before, const FileState& after) {
  if (now.mode != before.mode) return false;
  const auto [shortest, longest] = std::minmax(before.bytes.size(), after.bytes.size());
  if (now.bytes.size() < shortest || now.bytes.size() > longest) return false;
  for (std::size_t i = 0; i < now.bytes.size(); ++i) {
    const bool old = i < before.bytes.size() && now.bytes[i] == before.bytes[i];
    const bool fresh = i < after.bytes.size() && now.bytes[i] == after.bytes[i];
    if (i >= headerSize ? !old : !(old || fresh)) return false;
  }
  return true;
}

enum class Stage { untouched, handled, between, either, wrong };

Stage stageOf(const std::optional<FileState>& now, const std::optional<FileState>& before,
              const std::optional<FileState>& after) {
  if (now == before && now == after) return Stage::either;
  if (now == before) return Stage::untouched;
  if (now == after) return Stage::handled;
  if (now && before && after && isBetween(*now, *before, *after)) return Stage::between;
  return Stage::wrong;
}

void checkState(const Recorded& recorded, const Expectation& expected, const Snapshot& now,
                std::size_t faultIndex, std::vector<std::string>& problems) {
  const Snapshot& before = recorded.before;
  const Snapshot& after = recorded.after;
  const Scenario& scenario = recorded.scenario;
  const std::string list = "DV.$$$";

  for (const auto& [name, state] : now) {
    if (before.count(name) == 0 && after.count(name) == 0) problems.push_back("a new file " + name);
  }

  if (expected.outcome != Outcome::failure) {
    Snapshot wanted = after;
    if (expected.outcome == Outcome::nothingFound) {
      wanted = before;
      if (scenario.pass == 'I') wanted[list] = FileState{"NONE\r\n", after.at(list).mode};
    }
    if (expected.outcome == Outcome::allEntriesMissed) {
      wanted = before;
      if (scenario.pass != 'T') wanted.erase(list);
    }
    if (expected.outcome == Outcome::firstEntryMissed) {
      const std::string first = snapshotName(scenario.listed.front());
      wanted.erase(first);
      if (const auto state = stateIn(before, first)) wanted[first] = *state;
    }
    for (const auto& [name, state] : wanted) {
      if (stateIn(now, name) != state) {
        problems.push_back(name + " is " + describe(stateIn(now, name)) + ", not " + describe(state));
      }
    }
    for (const auto& [name, state] : now) {
      if (wanted.count(name) == 0 && before.count(name) + after.count(name) > 0) {
        problems.push_back(name + " should be gone");
      }
    }
    return;
  }

  // A failure: what was done before it stays done, nothing after it is.
  std::vector<std::string> order;
  for (const std::string& entry : scenario.listed) {
    const std::string name = snapshotName(entry);
    if (!entry.empty() && std::find(order.begin(), order.end(), name) == order.end() &&
        before.count(name) > 0) {
      order.push_back(name);
    }
  }
  bool allHandled = true;
  bool pastTheCut = false;
  for (const std::string& name : order) {
    const Stage stage = stageOf(stateIn(now, name), stateIn(before, name), stateIn(after, name));
    if (stage == Stage::wrong) {
      problems.push_back(name + " is " + describe(stateIn(now, name)) + ", neither as before nor as the pass leaves it");
    } else if (pastTheCut && stage != Stage::untouched && stage != Stage::either) {
      problems.push_back(name + " was handled after an earlier message was left unhandled");
    }
    if (stage == Stage::untouched || stage == Stage::between) {
      pastTheCut = true;
      allHandled = false;
    }
  }
  for (const auto& [name, state] : before) {
    if (name == list || std::find(order.begin(), order.end(), name) != order.end()) continue;
    if (stateIn(now, name) != state) problems.push_back(name + " is not listed, yet changed");
  }

  const std::optional<FileState> listNow = stateIn(now, list);
  const std::optional<FileState> listBefore = stateIn(before, list);
  const std::optional<FileState> listAfter = stateIn(after, list);
  const bool asBefore = listNow == listBefore;
  switch (scenario.pass) {
    case 'I': {
      const bool whileWriting = faultIndex >= recorded.firstListCall;
      const bool prefixOfNew = listNow && listAfter && listAfter->bytes.starts_with(listNow->bytes);
      if (!asBefore && !(whileWriting && prefixOfNew)) {
        problems.push_back("DV.$$$ is " + describe(listNow) + (whileWriting ? ", neither old nor a prefix of the new"
                                                                             : ", changed before it was written"));
      }
      break;
    }
    case 'T':
      if (!asBefore) problems.push_back("DV.$$$ changed by a Tweek");
      break;
    default:
      if (!asBefore && !(listNow == std::nullopt && allHandled)) {
        problems.push_back("DV.$$$ is " + describe(listNow) + " with messages left unhandled");
      }
  }
}

bool outputMatches(const Expectation& expected, const std::string& output) {
  if (expected.outcome == Outcome::lateReport || expected.output.ends_with(" at address ")) {
    return output.starts_with(expected.output) && output.ends_with("\r\n") &&
           output.find("\r\n", expected.output.size()) == output.size() - 2;
  }
  return output == expected.output;
}

// ---------------------------------------------------------------------------
// The sweep.

struct Totals {
  std::atomic<long> runs{0};
  std::atomic<long> faults{0};
};
Totals allSweeps;

Recorded record(Scenario scenario) {
  Recorded recorded{std::move(scenario), {}, {}, {}, 0};
  TempDir directory;
  layOut(directory.path(), recorded.scenario.files);
  recorded.before = snapshot(directory.path());
  recorded.run = testing::runUnderShim(recorded.scenario.arguments, directory.path());
  recorded.after = snapshot(directory.path());
  const auto& trace = recorded.run.trace;
  recorded.firstListCall = trace.size();
  for (std::size_t i = 0; i < trace.size(); ++i) {
    if (trace[i].kind == "open" && isList(trace[i].target)) {
      recorded.firstListCall = i;
      break;
    }
  }
  return recorded;
}

struct Job {
  std::size_t index;
  Call call;
  std::string error;
  Expectation expected;
};

std::vector<std::string> runJob(const Recorded& recorded, const Job& job, bool& injected) {
  const TracedCall& call = recorded.run.trace[job.index];
  const Fault fault{call.kind, call.number, job.error};
  TempDir directory;
  layOut(directory.path(), recorded.scenario.files);
  const ShimRun run = testing::runUnderShim(recorded.scenario.arguments, directory.path(), fault);

  std::vector<std::string> problems;
  const auto landed = std::find_if(run.trace.begin(), run.trace.end(), [&](const TracedCall& traced) {
    return traced.kind == call.kind && traced.number == call.number;
  });
  injected = landed != run.trace.end() &&
             (landed->result == "FAULT" || landed->result.starts_with("short"));
  // getcwd has no target of its own while it fails.
  if (!injected || (landed->target != call.target && call.kind != "getcwd")) {
    problems.push_back("the fault did not land on the recorded call");
  }
  if (run.result.exitCode != job.expected.exitCode) {
    problems.push_back("exit code " + std::to_string(run.result.exitCode) + ", not " +
                       std::to_string(job.expected.exitCode));
  }
  if (!outputMatches(job.expected, run.result.output)) {
    problems.push_back("console\n" + run.result.output + "---- not\n" + job.expected.output);
  }
  checkState(recorded, job.expected, snapshot(directory.path()), job.index, problems);
  return problems;
}

void sweep(Scenario scenario) {
  if (!testing::faultShimAvailable()) GTEST_SKIP() << "the fault shim is built only on Linux";
  const Recorded recorded = record(std::move(scenario));
  const auto& trace = recorded.run.trace;
  ASSERT_FALSE(trace.empty());

  std::vector<Job> jobs;
  std::vector<std::string> unexplained;
  for (std::size_t i = 0; i < trace.size(); ++i) {
    const std::optional<Call> call = classify(trace, i, recorded.scenario.pass, recorded.run.result.output);
    std::vector<std::string> modes = errnos;
    // A short transfer needs one that moved bytes in the recording.
    if ((trace[i].kind == "read" || trace[i].kind == "write") && !trace[i].result.starts_with("fail")) {
      modes.push_back("short");
    }
    for (const std::string& error : modes) {
      const std::optional<Expectation> expected =
          call ? expectationFor(recorded, i, *call, error) : std::nullopt;
      if (!expected) {
        unexplained.push_back(trace[i].kind + " " + std::to_string(trace[i].number) + " " + trace[i].target);
        break;
      }
      jobs.push_back({i, *call, error, *expected});
    }
  }
  EXPECT_EQ(unexplained, std::vector<std::string>{}) << "calls the sweep has no rule for";

  std::mutex lock;
  std::vector<std::string> report;
  std::atomic<std::size_t> next{0};
  std::atomic<long> faults{0};
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      for (std::size_t j; (j = next++) < jobs.size();) {
        const Job& job = jobs[j];
        bool injected = false;
        const std::vector<std::string> problems = runJob(recorded, job, injected);
        if (injected) ++faults;
        if (problems.empty()) continue;
        const TracedCall& call = trace[job.index];
        std::ostringstream text;
        text << call.kind << " #" << call.number << " (" << callName(job.call) << ", " << call.target << ") "
             << job.error << ":";
        for (const std::string& problem : problems) text << "\n  " << problem;
        const std::lock_guard<std::mutex> guard(lock);
        report.push_back(text.str());
      }
    });
  }
  for (std::thread& worker : pool) worker.join();
  std::sort(report.begin(), report.end());

  allSweeps.runs += static_cast<long>(jobs.size()) + 1;
  allSweeps.faults += faults;
  std::cout << "Fault sweep, " << recorded.scenario.name << ": " << jobs.size() + 1 << " runs, " << faults
            << " faults injected over " << trace.size() << " host calls" << std::endl;
  EXPECT_EQ(faults, static_cast<long>(jobs.size())) << "every run but the recording injects one fault";
  for (std::size_t i = 0; i < report.size() && i < 40; ++i) ADD_FAILURE() << report[i];
  EXPECT_EQ(report.size(), 0u) << "faulted runs that broke the rules";
}

TEST(FaultSweep, InitFirstCycle) { sweep(initFirstCycle()); }
TEST(FaultSweep, InitOverAnOldList) { sweep(initReplacingList()); }
TEST(FaultSweep, Tweek) { sweep(tweek()); }
TEST(FaultSweep, Kill) { sweep(kill()); }
TEST(FaultSweep, Rewrite) { sweep(rewrite()); }

// The recordings themselves: each pass does what its row says, so that the
// sweep measures against the right thing.
TEST(FaultSweep, RecordedRunsEndWithTheirRows) {
  if (!testing::faultShimAvailable()) GTEST_SKIP() << "the fault shim is built only on Linux";
  const struct {
    Scenario scenario;
    int exitCode;
    const char* lastLine;
  } rows[] = {
      {initFirstCycle(), 1, "Exiting with Errorlevel 1"},
      {tweek(), 255, "Exiting with errorlevel 255"},
      {kill(), 1, "Exiting With Errorlevel 1"},
      {rewrite(), 1, "Exiting With Errorlevel 1"},
  };
  for (const auto& row : rows) {
    const Recorded recorded = record(row.scenario);
    EXPECT_EQ(recorded.run.result.exitCode, row.exitCode) << row.scenario.name;
    EXPECT_TRUE(recorded.run.result.output.ends_with(std::string(row.lastLine) + "\r\n")) << row.scenario.name;
  }
  const Recorded init = record(initFirstCycle());
  EXPECT_EQ(init.after.at("DV.$$$").bytes, listBytes({"NET\\9.msg", "NET\\6.msg", "NET\\1.msg"}));
  const Recorded tweeked = record(tweek());
  EXPECT_EQ(tweeked.after.at("NET/1.msg").bytes, messageBytes("Vorn", privateMark, "Hello robot, this is one.\r\n"));
  EXPECT_EQ(tweeked.after.at("NET/6.msg").bytes.size(), headerSize);
  EXPECT_EQ(tweeked.after.at("NET/9.msg"), tweeked.before.at("NET/9.msg"));
  const Recorded killed = record(kill());
  EXPECT_EQ(killed.after.count("NET/1.msg") + killed.after.count("NET/6.msg") + killed.after.count("DV.$$$"), 0u);
}

class SweepTotals : public ::testing::Environment {
 public:
  void TearDown() override {
    if (allSweeps.runs > 0) {
      std::cout << "Fault sweep in all: " << allSweeps.runs << " runs, " << allSweeps.faults << " faults injected"
                << std::endl;
    }
  }
};
const auto* const totals = ::testing::AddGlobalTestEnvironment(new SweepTotals);

// A file system whose directories keep no entry types (DT_UNKNOWN for
// every record): each entry a pass needs is settled by a look at the name
// itself, so the passes see exactly what they see with types: the same
// console, the same list, the same files left.
TEST(UnknownEntryTypes, EveryPassSeesWhatItSeesWithTypes) {
  if (!testing::faultShimAvailable()) GTEST_SKIP() << "the fault shim is not built here";
  const auto layOut = [](const fs::path& root) {
    fs::create_directories(root / "NET" / "SUB.MSG");
    testing::writeFileBytes(root / "NET" / "1.msg", messageBytes("VORN", 0, "one\r\n"));
    testing::writeFileBytes(root / "NET" / "2.MSG", messageBytes("Vorn", 0, "two\r\n"));
    testing::writeFileBytes(root / "NET" / "3.msg", messageBytes("Sysop", 0, "three\r\n"));
    fs::create_symlink("1.msg", root / "NET" / "LINK.MSG");
    ASSERT_EQ(mkfifo((root / "NET" / "FIFO.MSG").c_str(), 0600), 0);
  };
  TempDir typed;
  TempDir untyped;
  layOut(typed.path());
  layOut(untyped.path());
  const std::vector<std::string> unknown{"DRAVOLK_FAULT_UNKNOWN_TYPES=1"};
  for (const std::vector<std::string>& pass :
       std::vector<std::vector<std::string>>{{"Init", "NET"}, {"Tweek"}, {"K"}}) {
    SCOPED_TRACE(pass[0]);
    const ShimRun withTypes = testing::runUnderShim(pass, typed.path());
    const ShimRun withoutTypes = testing::runUnderShim(pass, untyped.path(), std::nullopt, unknown);
    EXPECT_EQ(withoutTypes.result.output, withTypes.result.output);
    EXPECT_EQ(withoutTypes.result.exitCode, withTypes.result.exitCode);
    EXPECT_EQ(snapshot(untyped.path()), snapshot(typed.path()));
    if (pass[0] == "Init") {
      // The types were really missing: the run settled entries by name.
      const auto looks = [](const ShimRun& run) {
        return std::count_if(run.trace.begin(), run.trace.end(), [](const TracedCall& call) { return call.kind == "stat"; });
      };
      EXPECT_GT(looks(withoutTypes), looks(withTypes));
    }
  }
  EXPECT_TRUE(fs::is_symlink(untyped / "NET" / "LINK.MSG"));
  EXPECT_TRUE(fs::is_fifo(untyped / "NET" / "FIFO.MSG"));
  EXPECT_TRUE(fs::is_directory(untyped / "NET" / "SUB.MSG"));
  EXPECT_TRUE(fs::exists(untyped / "NET" / "3.msg"));
  EXPECT_FALSE(fs::exists(untyped / "NET" / "1.msg"));
}

// Until the shim's trace file has a call of `kind`, or `ended` is closed
// (the run is over without one).
void waitForTracedCall(const fs::path& traceFile, const std::string& kind, int ended) {
  const int watch = inotify_init1(IN_CLOEXEC);
  if (watch >= 0) inotify_add_watch(watch, traceFile.parent_path().c_str(), IN_MODIFY);
  for (;;) {
    std::ifstream trace(traceFile);
    for (std::string line; std::getline(trace, line);) {
      if (line.starts_with(kind + '\t')) {
        close(watch);
        return;
      }
    }
    pollfd ready[2] = {{watch, POLLIN, 0}, {ended, POLLIN, 0}};
    if (poll(ready, 2, -1) < 0 && errno != EINTR) break;
    if (ready[1].revents != 0) break;
    alignas(inotify_event) char events[4096];
    if ((ready[0].revents & POLLIN) != 0 && read(watch, events, sizeof events) <= 0) break;
  }
  if (watch >= 0) close(watch);
}

// Standard output a full pipe set not to block, as a console nobody reads:
// the program waits for it with poll. Where poll itself fails, the bytes of
// that write are let go and the run goes on to its own end, once someone
// reads again; nothing else is lost and nothing spins.
TEST(FullConsole, APollThatFailsLetsThatWriteGoAndTheRunGoesOn) {
  if (!testing::faultShimAvailable()) GTEST_SKIP() << "the fault shim is not built here";
  TempDir work;
  const std::string whole = testing::runDravolk({}, work.path()).output;
  for (const char* error : {"ENOMEM", "EINTR"}) {
    SCOPED_TRACE(error);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    const std::string filler(4096, 'f');
    std::size_t filled = 0;
    for (ssize_t put; (put = write(ends[1], filler.data(), filler.size())) > 0;) filled += static_cast<std::size_t>(put);
    fcntl(ends[0], F_SETFL, 0);
    std::string shown;
    // Nobody reads until the program has met the full pipe and called poll.
    TempDir traceDirectory;
    const fs::path traceFile = traceDirectory / "trace";
    int ended[2];
    ASSERT_EQ(pipe2(ended, O_CLOEXEC), 0);
    std::thread reader([&] {
      waitForTracedCall(traceFile, "poll", ended[0]);
      char buffer[4096];
      for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<std::size_t>(got));
    });
    const ShimRun run = testing::runUnderShim({}, work.path(), Fault{"poll", 1, error}, {}, ends[1], traceFile);
    close(ended[1]);
    close(ends[1]);
    reader.join();
    close(ended[0]);
    close(ends[0]);
    EXPECT_EQ(run.result.exitCode, 0);
    ASSERT_GE(shown.size(), filled);
    const std::string program = shown.substr(filled);
    if (std::string(error) == "EINTR") {
      EXPECT_EQ(program, whole) << "an interrupted wait is waited again";
    } else {
      EXPECT_LT(program.size(), whole.size());
      EXPECT_TRUE(whole.ends_with(program)) << "only the first write's bytes are gone";
    }
  }
}

}  // namespace
}  // namespace dravolk
