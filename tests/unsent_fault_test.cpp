// dravolk-unsent when the host fails it: run with the fault shim under it,
// one host call failing at a time. Every failure must end with 3 and one
// line naming the file and the error, never with "0 messages changed" and
// 0; no message may change but by losing its Sent mark; and a run after the
// cause is gone must finish the job.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_injection/fault_driver.h"
#include "support/child_process.h"
#include "support/netmail_files.h"
#include "support/program_run.h"

extern char** environ;

namespace dravolk {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::Fault;
using testing::TracedCall;

#if defined(DRAVOLK_FAULT_SHIM) && defined(DRAVOLK_UNSENT_BINARY)
constexpr const char* shimPath = DRAVOLK_FAULT_SHIM;
constexpr const char* unsentPath = DRAVOLK_UNSENT_BINARY;
#else
constexpr const char* shimPath = "";
constexpr const char* unsentPath = "";
#endif

constexpr std::uint16_t privateMark = 1;
constexpr std::uint16_t sentMark = 8;

// A tossed netmail to `toName` at 2:net/node, with `kludges` before its
// text; the header holds the zone and point as crashmail stores them.
std::string tossedMessage(std::string_view toName, std::uint16_t net, std::uint16_t node, std::string_view kludges) {
  std::string bytes = testing::messageHeaderBytes(toName, sentMark | privateMark);
  bytes.replace(176, 2, std::string("\x02\x00", 2));
  bytes.replace(180, 2, std::string(2, '\0'));
  bytes[166] = static_cast<char>(node & 0xFF);
  bytes[167] = static_cast<char>(node >> 8);
  bytes[174] = static_cast<char>(net & 0xFF);
  bytes[175] = static_cast<char>(net >> 8);
  return bytes + std::string(kludges) + "Hello, robot.\r" + std::string(1, '\0');
}

std::string withoutSent(std::string bytes) {
  bytes[186] = static_cast<char>(bytes[186] & ~sentMark);
  return bytes;
}

// The node is 2:999/1. 1 and 4 are the robot's mail for it, 2 is transit,
// 3 is for the sysop.
const std::map<std::string, std::string>& netmail() {
  static const std::map<std::string, std::string> files{
      {"1.msg", tossedMessage("VORN", 999, 1, "\x01INTL 2:999/1 2:999/2\r")},
      {"2.msg", tossedMessage("VORN", 999, 3, "\x01INTL 2:999/3 2:999/2\r")},
      {"3.msg", tossedMessage("Sysop", 999, 1, "\x01INTL 2:999/1 2:999/2\r")},
      {"4.msg", tossedMessage("Vorn", 999, 1, "")},
  };
  return files;
}

const std::vector<std::string> nodesMail{"1.msg", "4.msg"};

void layOut(const fs::path& directory) {
  fs::create_directory(directory);
  for (const auto& [name, bytes] : netmail()) testing::writeFileBytes(directory / name, bytes);
}

bool startsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

struct UnsentRun {
  std::string output;
  std::string errors;
  int exitCode = -1;
  std::vector<TracedCall> trace;
};

struct Invocation {
  std::vector<std::string> arguments{"--address", "2:999/1", "NET"};
  std::vector<std::string> environment;  // added to the test's own
  int output = -1;                       // standard output, if not -1
};

// dravolk-unsent in `directory`, with the shim under it and, when given,
// the fault.
UnsentRun runUnsent(const fs::path& directory, const std::optional<Fault>& fault, const Invocation& invocation = {}) {
  TempDir scratch;
  const fs::path traceFile = scratch / "trace";
  const fs::path errorFile = scratch / "errors";
  std::vector<std::string> environment;
  std::string asanOptions;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string entry = *variable;
    if (startsWith(entry, "DRAVOLK_FAULT_") || startsWith(entry, "DRAVOLK_DRIVES=") ||
        startsWith(entry, "LD_PRELOAD=")) {
      continue;
    }
    if (startsWith(entry, "ASAN_OPTIONS=")) {
      asanOptions = entry.substr(std::strlen("ASAN_OPTIONS=")) + ":";
      continue;
    }
    environment.push_back(entry);
  }
  // The shim must come before a sanitizer's runtime to see the calls.
  environment.push_back("ASAN_OPTIONS=" + asanOptions + "verify_asan_link_order=0");
  environment.push_back(std::string("LD_PRELOAD=") + shimPath);
  environment.push_back("DRAVOLK_FAULT_TRACE=" + traceFile.string());
  if (fault) {
    environment.push_back("DRAVOLK_FAULT_CALL=" + fault->call);
    environment.push_back("DRAVOLK_FAULT_AT=" + std::to_string(fault->at));
    environment.push_back("DRAVOLK_FAULT_ERRNO=" + fault->error);
  }
  environment.insert(environment.end(), invocation.environment.begin(), invocation.environment.end());
  const int errors = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (errors < 0) throw std::runtime_error("cannot make " + errorFile.string());
  testing::ChildSetup setup;
  setup.directory = directory;
  setup.environment = environment;
  setup.output = invocation.output;
  setup.prepare = [errors] { return dup2(errors, 2) == 2; };
  std::vector<std::string> command{unsentPath};
  command.insert(command.end(), invocation.arguments.begin(), invocation.arguments.end());
  const testing::ChildRun child = testing::runChild(command, setup);
  close(errors);
  return {child.output, testing::readFileBytes(errorFile), child.exitCode, testing::readTrace(traceFile)};
}

// Whether the traced path is `target` or ends in "/target": the host layer
// reaches a relative directory from its full path.
bool isTarget(const std::string& traced, const std::string& target) {
  if (target.empty() || traced == target) return true;
  return traced.size() > target.size() && traced.compare(traced.size() - target.size(), target.size(), target) == 0 &&
         traced[traced.size() - target.size() - 1] == '/';
}

// The n-th call (from 1; 0 for the last) of a kind on a target, by its
// number among the calls of that kind.
long callNumber(const std::vector<TracedCall>& trace, const std::string& kind, const std::string& target,
                const std::string& detail, int nth) {
  long found = 0;
  int seen = 0;
  for (const TracedCall& call : trace) {
    if (call.kind != kind || !isTarget(call.target, target)) continue;
    if (call.detail.find(detail) == std::string::npos) continue;
    found = call.number;
    if (++seen == nth) return found;
  }
  return nth == 0 ? found : 0;
}

class UnsentFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (shimPath[0] == '\0') GTEST_SKIP() << "the fault shim or dravolk-unsent is not built for this host";
  }
};

TEST_F(UnsentFaults, EveryFailedCallEndsWithThreeAndLosesNothing) {
  TempDir clean;
  layOut(clean / "NET");
  const UnsentRun recorded = runUnsent(clean.path(), std::nullopt);
  ASSERT_EQ(recorded.exitCode, 1) << recorded.output << recorded.errors;
  ASSERT_EQ(recorded.output, "Sent cleared: 1.msg\nNot for this node (2:999/3), left Sent: 2.msg\nSent cleared: 4.msg\n"
                             "2 messages changed\n");
  ASSERT_EQ(recorded.errors, "");

  struct Case {
    const char* name;
    const char* call;
    const char* target;  // as the trace names it; empty: any
    const char* detail;  // a part of the trace's detail
    int nth;             // 0: the last
    const char* error;
    const char* output;
    const char* errorLine;
    // A call the host makes only where it must (the look at a file opened
    // for writing: as root, or where the kernel does not guard hard links).
    bool onlyWhereMade = false;
  };
  const char* const none = "";
  // The directory is opened, told apart and read by the host layer once;
  // it stays open until the run ends. One that can be entered but not read
  // is refused at the open or at the read: never an empty listing.
  const Case cases[] = {
      {"the directory can be entered but not opened to read", "open", "NET", "", 1, "EACCES", none,
       "NET: Permission denied"},
      {"the directory can be entered but not read", "readdir", "NET", "", 1, "EACCES", none,
       "NET: Permission denied"},
      {"the drive does not answer", "statvfs", "", "", 1, "EIO", none, "NET: Device I/O error"},
      {"the working directory cannot be read", "getcwd", "", "", 1, "EIO", none, "NET: Device unavailable"},
      {"the directory fails to open", "open", "NET", "", 1, "EIO", none, "NET: Input/output error"},
      {"the directory cannot be told apart", "fstat", "NET", "", 1, "EIO", none, "NET: Input/output error"},
      {"the directory read fails at once", "readdir", "NET", "", 1, "EIO", none, "NET: Input/output error"},
      {"the directory read fails at its end", "readdir", "NET", "", 0, "EIO", none, "NET: Input/output error"},
      {"a message cannot be opened", "open", "NET/1.msg", "", 1, "EACCES",
       "0 messages changed, then stopped\n", "1.msg: Permission denied"},
      {"a message fails to open", "open", "NET/1.msg", "", 1, "EIO", "0 messages changed, then stopped\n",
       "1.msg: Input/output error"},
      // The host layer reads EMFILE and ENFILE alike: no handle is left.
      {"no descriptor is left", "open", "NET/3.msg", "", 1, "ENFILE",
       "Sent cleared: 1.msg\nNot for this node (2:999/3), left Sent: 2.msg\n1 message changed, then stopped\n",
       "3.msg: Too many open files"},
      {"the look at a message opened for writing fails", "fstat", "NET/1.msg", "", 0, "EIO",
       "0 messages changed, then stopped\n", "1.msg: Input/output error", true},
      {"a header read fails", "read", "NET/3.msg", "offset=0", 1, "EIO",
       "Sent cleared: 1.msg\nNot for this node (2:999/3), left Sent: 2.msg\n1 message changed, then stopped\n",
       "3.msg: Input/output error"},
      {"the kludge read of transit mail fails", "read", "NET/2.msg", "offset=190", 1, "EIO",
       "Sent cleared: 1.msg\n1 message changed, then stopped\n", "2.msg: Input/output error"},
      {"the second look fails", "read", "NET/4.msg", "offset=0", 2, "EIO",
       "Sent cleared: 1.msg\nNot for this node (2:999/3), left Sent: 2.msg\n1 message changed, then stopped\n",
       "4.msg: Input/output error"},
      {"the write-open fails", "open", "NET/4.msg", "", 2, "EIO",
       "Sent cleared: 1.msg\nNot for this node (2:999/3), left Sent: 2.msg\n1 message changed, then stopped\n",
       "4.msg: Input/output error"},
      {"the write fails", "write", "NET/1.msg", "", 1, "EIO", "0 messages changed, then stopped\n",
       "1.msg: Input/output error"},
      {"the disk is full", "write", "NET/4.msg", "", 1, "ENOSPC",
       "Sent cleared: 1.msg\nNot for this node (2:999/3), left Sent: 2.msg\n1 message changed, then stopped\n",
       "4.msg: No space left on device"},
      {"the write is cut short", "write", "NET/1.msg", "", 1, "short", "0 messages changed, then stopped\n",
       "1.msg: No space left on device"},
      {"closing a message read fails", "close", "NET/2.msg", "", 1, "EIO",
       "Sent cleared: 1.msg\n1 message changed, then stopped\n", "2.msg: Input/output error"},
      {"closing a message written fails", "close", "NET/1.msg", "", 0, "EIO", "0 messages changed, then stopped\n",
       "1.msg: Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const long at = callNumber(recorded.trace, c.call, c.target, c.detail, c.nth);
    if (at == 0 && c.onlyWhereMade) continue;  // not made by this runner on this machine
    ASSERT_GT(at, 0) << "no such call in the trace";
    TempDir run;
    layOut(run / "NET");
    const UnsentRun faulted = runUnsent(run.path(), Fault{c.call, at, c.error});
    EXPECT_EQ(faulted.exitCode, 3);
    EXPECT_EQ(faulted.output, c.output);
    EXPECT_EQ(faulted.errors, std::string("dravolk-unsent: ") + c.errorLine + "\n");
    // Each message as it was, or the node's without its Sent mark.
    for (const auto& [name, bytes] : netmail()) {
      const std::string now = testing::readFileBytes(run / "NET" / name);
      const bool nodes = std::find(nodesMail.begin(), nodesMail.end(), name) != nodesMail.end();
      EXPECT_TRUE(now == bytes || (nodes && now == withoutSent(bytes))) << name << " changed otherwise";
      if (faulted.output.find("Sent cleared: " + name) != std::string::npos) {
        EXPECT_EQ(now, withoutSent(bytes)) << name << " was reported cleared";
      }
    }
    // Once the cause is gone, a second run does the rest.
    const UnsentRun again = runUnsent(run.path(), std::nullopt);
    EXPECT_TRUE(again.exitCode == 0 || again.exitCode == 1) << again.exitCode << again.errors;
    for (const auto& [name, bytes] : netmail()) {
      const bool nodes = std::find(nodesMail.begin(), nodesMail.end(), name) != nodesMail.end();
      EXPECT_EQ(testing::readFileBytes(run / "NET" / name), nodes ? withoutSent(bytes) : bytes) << name;
    }
  }
}

// A directory that is not there is told apart from one that cannot be
// looked at: a failure on the way to that answer is the failure, never
// "No such file or directory".
TEST_F(UnsentFaults, AMissingDirectoryIsToldOnlyWhenItsParentCouldBeLookedAt) {
  TempDir run;
  layOut(run / "NET");
  Invocation missing;
  missing.arguments = {"--address", "2:999/1", "NOPE"};
  const UnsentRun recorded = runUnsent(run.path(), std::nullopt, missing);
  EXPECT_EQ(recorded.exitCode, 3);
  EXPECT_EQ(recorded.output, "");
  EXPECT_EQ(recorded.errors, "dravolk-unsent: NOPE: No such file or directory\n");
  // The look at the working directory, before it is acted in.
  const long at = callNumber(recorded.trace, "fstat", ".", "", 0);
  ASSERT_GT(at, 0) << "no look at the working directory in the trace";
  const UnsentRun faulted = runUnsent(run.path(), Fault{"fstat", at, "EIO"}, missing);
  EXPECT_EQ(faulted.exitCode, 3);
  EXPECT_EQ(faulted.errors, "dravolk-unsent: NOPE: Input/output error\n");
}

// A name comes from a directory others write: a control byte or DEL in it
// is shown as an octal escape, never as itself.
TEST_F(UnsentFaults, AMessageNameIsShownWithoutItsControlBytes) {
  TempDir run;
  fs::create_directory(run / "NET");
  testing::writeFileBytes(run / "NET" / "a\x7f\x1b[2J.msg", netmail().at("1.msg"));
  const UnsentRun result = runUnsent(run.path(), std::nullopt);
  EXPECT_EQ(result.exitCode, 1) << result.errors;
  EXPECT_EQ(result.output, "Sent cleared: a\\177\\033[2J.msg\n1 message changed\n");
}

TEST_F(UnsentFaults, OutputThatCannotBeWrittenIsAFailure) {
  TempDir run;
  layOut(run / "NET");
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full here";
  Invocation invocation;
  invocation.output = full;
  const UnsentRun faulted = runUnsent(run.path(), std::nullopt, invocation);
  close(full);
  EXPECT_EQ(faulted.exitCode, 3);
  EXPECT_EQ(faulted.errors, "dravolk-unsent: standard output: No space left on device\n");
}

// The directory is taken as dravolk Init takes it: through the program's
// name check, against its drives and its current directory, without regard
// to case; what Init refuses is refused with 3 and the check's own words.
TEST_F(UnsentFaults, TheDirectoryIsNamedAsDravolkInitNamesIt) {
  TempDir run;
  layOut(run / "NET");
  const std::string longName = "NET/" + std::string(60, 'A') + "/" + std::string(60, 'B');
  fs::create_directories(run / longName);
  fs::create_directory(run / ".hidden");
  const std::string cleared = "Sent cleared: 1.msg\nNot for this node (2:999/3), left Sent: 2.msg\nSent cleared: 4.msg\n";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool driveD;  // D: is the run's directory
    int exitCode;
    std::string output;
    std::string errors;
  };
  const Case cases[] = {
      {"in another case", {"--address", "2:999/1", "net"}, false, 1, cleared + "2 messages changed\n", ""},
      {"with DOS separators", {"--address", "2:999/1", ".\\Net\\"}, false, 1, cleared + "2 messages changed\n", ""},
      {"on a drive of its own", {"--address", "2:999/1", "D:\\NET"}, true, 1, cleared + "2 messages changed\n", ""},
      {"on a drive that is none", {"--address", "2:999/1", "D:\\NET"}, false, 3, "",
       "dravolk-unsent: D:\\NET: Device unavailable\n"},
      {"with a byte no name holds", {"--address", "2:999/1", "NET;1"}, false, 3, "", "dravolk-unsent: NET;1: Bad file name\n"},
      {"a part that begins with a dot", {"--address", "2:999/1", ".hidden"}, false, 3, "",
       "dravolk-unsent: .hidden: Bad file name\n"},
      {"longer than a DOS name", {"--address", "2:999/1", longName}, false, 3, "",
       "dravolk-unsent: " + longName + ": Bad file name\n"},
      {"a name with a line end", {"--address", "2:999/1", "NET\n"}, false, 3, "",
       "dravolk-unsent: NET\\012: Bad file name\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir copy;
    fs::copy(run.path(), copy.path(), fs::copy_options::recursive);
    std::vector<std::string> environment;
    if (c.driveD) environment.push_back("DRAVOLK_DRIVES=D=" + copy.path().string());
    const UnsentRun result = runUnsent(copy.path(), std::nullopt, {c.arguments, environment});
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.errors, c.errors);
    if (c.exitCode == 3) {
      for (const auto& [name, bytes] : netmail()) EXPECT_EQ(testing::readFileBytes(copy / "NET" / name), bytes);
    }
  }
}

// With --record, every message is judged first, the record is written with
// the releases before any mark is cleared, and again once they are: a
// failure before the first write changes nothing, one after it leaves the
// record naming what the next run must finish, so that no message is lost
// and none released twice. 5.msg is a second import of 1.msg.
TEST_F(UnsentFaults, TheRecordIsWrittenBeforeAnyMarkIsCleared) {
  const auto layOutWithCopy = [](const fs::path& directory) {
    layOut(directory / "NET");
    testing::writeFileBytes(directory / "NET" / "5.msg", netmail().at("1.msg"));
  };
  const Invocation withRecord{{"--address", "2:999/1", "--record", "REC", "NET"}, {}};
  const std::string done = "Sent cleared: 1.msg\nNot for this node (2:999/3), left Sent: 2.msg\nSent cleared: 4.msg\n"
                           "Copy of a message released before, left Sent: 5.msg\n";
  TempDir clean;
  layOutWithCopy(clean.path());
  const UnsentRun recorded = runUnsent(clean.path(), std::nullopt, withRecord);
  ASSERT_EQ(recorded.exitCode, 1) << recorded.output << recorded.errors;
  ASSERT_EQ(recorded.output, done + "2 messages changed\n");
  ASSERT_EQ(recorded.errors, "");

  struct Case {
    const char* name;
    const char* call;
    const char* target;
    const char* detail;
    int nth;
    const char* error;
    const char* output;
    const char* errorLine;
  };
  const char* const none = "";
  const char* const untilMended = "; no mark is cleared until it is mended or moved away";
  const std::string afterAll = done + "2 messages changed, then stopped\n";
  const Case cases[] = {
      {"the record cannot be opened", "open", "REC", "", 1, "EIO", none, "REC: Input/output error"},
      {"the record's directory cannot be opened", "open", "", "", 1, "EACCES", none, "REC: Permission denied"},
      {"the record's directory cannot be judged", "fstat", "", "", 1, "EIO", none, "REC: Input/output error"},
      {"a message of the first look cannot be read", "read", "NET/4.msg", "offset=0", 1, "EIO",
       "0 messages changed, then stopped\n", "4.msg: Input/output error"},
      {"an old new record cannot be removed", "unlink", "REC.new", "", 1, "EIO", "0 messages changed, then stopped\n",
       "REC: Input/output error"},
      {"the new record cannot be made", "open", "REC.new", "", 1, "ENOSPC", "0 messages changed, then stopped\n",
       "REC: No space left on device"},
      {"the new record cannot be written", "write", "REC.new", "", 1, "ENOSPC", "0 messages changed, then stopped\n",
       "REC: No space left on device"},
      {"the new record is cut short", "write", "REC.new", "", 1, "short", "0 messages changed, then stopped\n",
       "REC: No space left on device"},
      {"the new record cannot be closed", "close", "REC.new", "", 1, "EIO", "0 messages changed, then stopped\n",
       "REC: Input/output error"},
      {"the new record cannot be flushed", "fsync", "REC.new", "", 1, "EIO", "0 messages changed, then stopped\n",
       "REC: Input/output error"},
      {"the new record cannot be renamed", "rename", "REC.new", "", 1, "EIO", "0 messages changed, then stopped\n",
       "REC: Input/output error"},
      // Renamed but perhaps not on the disk: the record's releases are
      // pending, and the next run finds their marks still set.
      {"the record's directory cannot be flushed", "fsync", "", "", 2, "EIO", "0 messages changed, then stopped\n",
       "REC: Input/output error"},
      // The record names 1.msg and 4.msg as chosen: 4.msg, still Sent, is
      // released by the next run, 5.msg stays a copy.
      {"the second message cannot be written", "write", "NET/4.msg", "", 1, "ENOSPC",
       "Sent cleared: 1.msg\nNot for this node (2:999/3), left Sent: 2.msg\n1 message changed, then stopped\n",
       "4.msg: No space left on device"},
      {"the record of the marks cleared cannot be made", "open", "REC.new", "", 2, "ENOSPC", afterAll.c_str(),
       "REC: No space left on device"},
      {"the record of the marks cleared cannot be written", "write", "REC.new", "", 2, "EIO", afterAll.c_str(),
       "REC: Input/output error"},
      {"the record of the marks cleared cannot be renamed", "rename", "REC.new", "", 2, "ENOSPC", afterAll.c_str(),
       "REC: No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const long at = callNumber(recorded.trace, c.call, c.target, c.detail, c.nth);
    ASSERT_GT(at, 0) << "no such call in the trace";
    TempDir run;
    layOutWithCopy(run.path());
    const UnsentRun faulted = runUnsent(run.path(), Fault{c.call, at, c.error}, withRecord);
    EXPECT_EQ(faulted.exitCode, 3);
    EXPECT_EQ(faulted.output, c.output);
    const bool beforeListing = c.output[0] == '\0';
    EXPECT_EQ(faulted.errors, std::string("dravolk-unsent: ") + c.errorLine + (beforeListing ? untilMended : "") + "\n");
    EXPECT_EQ(testing::readFileBytes(run / "NET" / "5.msg"), netmail().at("1.msg")) << "the copy was changed";
    // Once the cause is gone, the next run does the rest and no more.
    const UnsentRun again = runUnsent(run.path(), std::nullopt, withRecord);
    EXPECT_TRUE(again.exitCode == 0 || again.exitCode == 1) << again.exitCode << again.errors;
    EXPECT_NE(again.output.find("Copy of a message released before, left Sent: 5.msg\n"), std::string::npos)
        << again.output;
    for (const auto& [name, bytes] : netmail()) {
      const bool nodes = std::find(nodesMail.begin(), nodesMail.end(), name) != nodesMail.end();
      EXPECT_EQ(testing::readFileBytes(run / "NET" / name), nodes ? withoutSent(bytes) : bytes) << name;
    }
    EXPECT_EQ(testing::readFileBytes(run / "NET" / "5.msg"), netmail().at("1.msg"));
    EXPECT_FALSE(fs::exists(run / "REC.new"));
    // And a third finds nothing to do.
    const UnsentRun third = runUnsent(run.path(), std::nullopt, withRecord);
    EXPECT_EQ(third.exitCode, 0) << third.output << third.errors;
  }
}

}  // namespace
}  // namespace dravolk
