// The program under the process limits a root cron job may meet: too little
// address space ends in failure 7, never in an abort, and a file-size limit
// is a full disk (61).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/netmail_files.h"
#include "support/program_run.h"
#include "support/sanitizers.h"
#include "support/started_run.h"

namespace dravolk {
namespace {

using testing::ChildRun;
using testing::consoleLines;
using testing::readFileBytes;
using testing::TempDir;
using testing::trapLines;
using testing::writeFileBytes;
namespace fs = std::filesystem;

using testing::addressSanitizer;

using Resource = decltype(RLIMIT_AS);

ChildRun runUnderLimit(const std::vector<std::string>& arguments, const fs::path& directory, Resource resource,
                       rlim_t limit) {
  std::vector<std::string> command{DRAVOLK_BINARY};
  command.insert(command.end(), arguments.begin(), arguments.end());
  testing::ChildSetup setup;
  setup.directory = directory;
  setup.prepare = [resource, limit] {
    // The loader's complaints where it cannot start the program stay out
    // of the test's log.
    const int nothing = open("/dev/null", O_WRONLY);
    const rlimit bound{limit, limit};
    return nothing >= 0 && dup2(nothing, STDERR_FILENO) >= 0 && setrlimit(resource, &bound) == 0;
  };
  return testing::runChild(command, setup);
}

// Messages 1..count in NET, every third to the robot.
void writeNetmail(const fs::path& directory, int count) {
  fs::create_directory(directory / "NET");
  for (int number = 1; number <= count; ++number) {
    testing::writeMessageFile(directory / "NET" / (std::to_string(number) + ".msg"), number % 3 == 0 ? "VORN" : "Sysop");
  }
}

struct LimitScenario {
  const char* name;
  std::vector<std::string> arguments;
};

// Sweeps the address-space limit in small steps over the whole range from
// where the loader cannot even start the program to where the run needs
// no more. Every run ends in its row, in the trap with 7 after a part of
// the row's lines, or in the loader's refusal before the entry.
TEST(AddressSpaceLimit, EveryRunEndsInItsRowOrInFailure7) {
  if (addressSanitizer) GTEST_SKIP() << "the sanitizer's shadow memory needs terabytes of address space";
  TempDir directory;
  writeNetmail(directory.path(), 1500);
  const std::string list = directory / "DV.$$$";
  const LimitScenario scenarios[] = {{"Init", {"Init", "NET"}}, {"Tweek", {"Tweek"}}};
  for (const LimitScenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    const ChildRun free = runUnderLimit(scenario.arguments, directory.path(), RLIMIT_AS, RLIM_INFINITY);
    ASSERT_EQ(free.exitCode, 1) << free.output;
    const std::string listAfter = readFileBytes(list);
    // The least address space the run needs, to 256 KB.
    rlim_t enough = 1 << 20;
    while (runUnderLimit(scenario.arguments, directory.path(), RLIMIT_AS, enough).exitCode != 1) {
      enough += 256 << 10;
      ASSERT_LT(enough, rlim_t{1} << 30) << "no limit below 1 GB lets the run end in its row";
    }
    int failures = 0;
    bool entered = false;  // a lower limit already let the program reach its entry
    for (rlim_t limit = enough > (3 << 20) ? enough - (3 << 20) : 0; limit <= enough; limit += 8 << 10) {
      const ChildRun run = runUnderLimit(scenario.arguments, directory.path(), RLIMIT_AS, limit);
      const std::string at = std::to_string(limit >> 10) + " KB";
      // Below the least room the loader needs, it gives up (127) or faults
      // before the entry, printing nothing; a limit above one that let the
      // program print must never end it by a signal.
      if (!entered && run.output.empty() && run.exitCode != 1 && run.exitCode != 255) continue;
      entered = true;
      EXPECT_EQ(run.signal, 0) << at << "\n" << run.output;
      if (run.exitCode == 255) {
        ++failures;
        const std::string trap = trapLines(7);
        ASSERT_GE(run.output.size(), trap.size()) << at << "\n" << run.output;
        const std::size_t before = run.output.size() - trap.size();
        EXPECT_EQ(run.output.substr(before), trap) << at;
        EXPECT_EQ(run.output.substr(0, before), free.output.substr(0, before)) << at;
      } else {
        EXPECT_EQ(run.exitCode, 1) << at << "\n" << run.output;
        EXPECT_EQ(run.output, free.output) << at;
      }
      // Init wrote its list whole or in part; Tweek leaves it alone.
      if (scenario.arguments[0] == "Init" && run.exitCode != 1) writeFileBytes(list, listAfter);
    }
    EXPECT_GT(failures, 0) << "no limit between the loader's and the run's own ended in the trap";
  }
}

TEST(FileSizeLimit, IsAFullDisk) {
  TempDir directory;
  writeNetmail(directory.path(), 180);  // 60 to the robot: a list of 705 bytes
  const ChildRun free = runUnderLimit({"Init", "NET"}, directory.path(), RLIMIT_FSIZE, RLIM_INFINITY);
  ASSERT_EQ(free.exitCode, 1);
  const std::string list = readFileBytes(directory / "DV.$$$");
  ASSERT_GT(list.size(), 512u);
  const std::string initFailure = testing::bannerBytes() + consoleLines({"Scanning Netmail Directory.........."}) +
                                  trapLines(61) + "\r\nDisk full in module DRAVOLK at address 0000:003D\r\n";
  // The first 512 bytes go out cut short, or whole with the next write
  // refused; the buffered rest fails again when endProgram writes it out.
  for (const rlim_t limit : {rlim_t{100}, rlim_t{512}}) {
    SCOPED_TRACE(limit);
    fs::remove(directory / "DV.$$$");
    const ChildRun run = runUnderLimit({"Init", "NET"}, directory.path(), RLIMIT_FSIZE, limit);
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.output, initFailure);
    EXPECT_EQ(readFileBytes(directory / "DV.$$$"), list.substr(0, limit));
  }

  // A header that would reach past the limit: written in part, then 61.
  writeFileBytes(directory / "DV.$$$", list);
  const std::string message = readFileBytes(directory / "NET" / "180.msg");
  const ChildRun tweek = runUnderLimit({"Tweek"}, directory.path(), RLIMIT_FSIZE, 100);
  EXPECT_EQ(tweek.exitCode, 255);
  EXPECT_EQ(tweek.output, testing::bannerBytes() + trapLines(61));
  EXPECT_EQ(readFileBytes(directory / "NET" / "180.msg"), message) << "the bytes written are the ones there";
}

// Too few file handles for the pass lock: failure 67, after the lines each
// pass prints before anything can fail (Init its first line), and nothing
// is read, written or locked.
TEST(OpenFilesLimit, NoHandleForTheLockIsFailure67AfterThePassesFirstLines) {
  TempDir directory;
  writeNetmail(directory.path(), 3);
  const std::string list = "NET\\3.msg\r\n";
  const std::string message = readFileBytes(directory / "NET" / "3.msg");
  const std::string scanning = consoleLines({"Scanning Netmail Directory.........."});
  struct Case {
    std::vector<std::string> arguments;
    std::string beforeTheTrap;
  };
  const Case cases[] = {
      {{"Init", "NET"}, scanning}, {{"Init"}, scanning}, {{"Tweek"}, ""}, {{"K"}, ""}, {{"R"}, ""}};
  // Standard input, output and error, and one handle to spare: the loader
  // needs that one, and the lock two (the directory and its file).
  for (const Case& each : cases) {
    SCOPED_TRACE(each.arguments[0]);
    writeFileBytes(directory / "DV.$$$", list);
    const testing::RunResult run = testing::StartedRun(each.arguments, directory.path(), 4).finish();
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.output, testing::bannerBytes() + each.beforeTheTrap + trapLines(67));
    EXPECT_EQ(readFileBytes(directory / "DV.$$$"), list);
    EXPECT_EQ(readFileBytes(directory / "NET" / "3.msg"), message);
  }
  EXPECT_FALSE(fs::exists(directory / ".dravolk-pass.lock"));
}

}  // namespace
}  // namespace dravolk
