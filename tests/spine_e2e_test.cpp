// The program as a sysop's script sees it: bytes on standard output and the
// exit code, for the usage run, the command-line rows and the failure rows
// that need no netmail.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "control/program.h"
#include "support/child_process.h"
#include "support/program_run.h"

namespace dravolk {
namespace {

using testing::consoleLines;
using testing::RunResult;
using testing::runDravolk;
using testing::TempDir;
using testing::trapLines;

// Runs the built program in fresh temporary directories and compares its whole console output with
// text put together here. The expectation is joined in printing order: the banner, the scanning
// line where Init gets that far, then the outcome or the trap lines. The table tests also check
// DV.$$$, which a failing Init must leave alone and which one that finds no messages must write.
// The last test drops the text and holds only the exit codes, with standard output broken in three
// ways.
std::string banner() {
  return consoleLines({"", "", "Dravolk V1.4" + std::string(creditLine)});
}

// The odd spellings and the "_CC:" are part of the expected bytes, so correcting one here fails
// the test. The text starts with the banner, which CommandLineRows relies on when it cuts that
// many bytes off the front.
std::string usageOutput() {
  return banner() +
         consoleLines({"",
                       "",
                       "Incorrect Command Line Paremetrs!",
                       "",
                       " You must use Dravolk as follows",
                       "",
                       " Before First pass: Dravolk Init {NetmailDir}",
                       " Where {NetmailDir} is where your *.msg files are",
                       "",
                       " Example: Dravolk Init c:\\fd\\net",
                       "",
                       " Between passes: Dravolk Tweek",
                       "",
                       " Example section of Batch File",
                       "",
                       " WM TOSS",
                       " Dravolk Init C:\\FD\\Net",
                       " Vorn -R -CC:\\WCFF\\Vorn.cf1",
                       " Dravolk Tweek",
                       " Vorn -R -CC:\\WCFF\\Vorn.cf2",
                       " Dravolk Tweek",
                       " Vorn -R _CC:\\WCFF\\Vorn.cf3",
                       " WM SCAN NETMAIL AREAMGR",
                       "",
                       "",
                       "For further help consult the Read.Me file",
                       "Exiting with Errorlevel 0"});
}

const std::string scanning = consoleLines({"Scanning Netmail Directory.........."});
// What the list passes print in a directory without DV.$$$; this still ends with exit code 0.
const std::string missingList = consoleLines({"You must run Dravolk Init First!", "Exiting errorlevel 0"});
const std::string noneFound = consoleLines({"No Vorn Messages to proccess", "Exiting with errorlevel 0"});

TEST(UsageRun, PrintsBannerAndTwentySixLinesAndEndsWithZero) {
  TempDir dir;
  const RunResult run = runDravolk({}, dir.path());
  EXPECT_EQ(run.output, usageOutput());
  EXPECT_EQ(run.exitCode, 0);
  // The banner expected above is built from creditLine itself and would follow any change to it,
  // so its length is pinned separately.
  EXPECT_EQ(std::string(creditLine).size(), 39u);
  // The usage run must leave nothing behind, neither a list nor any other file.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

struct CommandRow {
  std::vector<std::string> arguments;
  // A keyword, not the text itself: "76" stands for the scanning line and trap 76, "none" for a
  // scan without messages, "missing" for no list and "usage" for the help.
  const char* outcome;  // what follows the banner
  int exitCode;
};

TEST(CommandLineRows, EachEndsWithItsRow) {
  const std::string usage = usageOutput().substr(banner().size());
  // "Toss" ends like "Tweek", "k" and "r" are enough alone, and case and outer blanks do not
  // matter. "Init" without a directory scans the current one, which is empty here; a third word
  // changes nothing.
  const CommandRow rows[] = {
      {{"Init", "c:\\fd\\net"}, "76", 255},
      {{"init", "C:\\FD\\NET\\"}, "76", 255},
      {{"Init"}, "none", 0},
      {{"Init", "C:\\FD\\NET", "extra"}, "76", 255},
      {{"   Tweek   "}, "missing", 0},
      {{"Toss", "C:\\X"}, "missing", 0},
      {{"k"}, "missing", 0},
      {{"r"}, "missing", 0},
      {{}, "usage", 0},
      {{"Xyz", "C:\\FD"}, "usage", 0},
      {{"1nit"}, "usage", 0},
      {{"Init\tC:\\FD"}, "none", 0},  // a tab is no separator: the current directory
  };
  for (const CommandRow& row : rows) {
    // A new directory for each row, since the DV.$$$ left by a "none" row would change the outcome
    // of a "missing" row after it.
    TempDir dir;
    const RunResult run = runDravolk(row.arguments, dir.path());
    std::string expected = banner();
    // Held as a std::string so that the comparisons below are of text and not of pointers. A
    // keyword matching none of them would leave the banner alone as the expectation.
    const std::string outcome = row.outcome;
    if (outcome == "76") expected += scanning + trapLines(76);
    if (outcome == "none") expected += scanning + noneFound;
    if (outcome == "missing") expected += missingList;
    if (outcome == "usage") expected += usage;
    // Brackets around each word show its blanks and bounds in a failure message: [Init][C:\X].
    std::string typed;
    for (const auto& word : row.arguments) typed += "[" + word + "]";
    EXPECT_EQ(run.output, expected) << typed;
    EXPECT_EQ(run.exitCode, row.exitCode) << typed;
    if (outcome == "none") {
      EXPECT_EQ(testing::readFileBytes(dir / "DV.$$$"), "NONE\r\n") << typed;
    } else {
      EXPECT_FALSE(std::filesystem::exists(dir / "DV.$$$")) << typed;
    }
  }
}

TEST(FailureRows, DrivesAndNamesTheHostCanProduce) {
  // Each row needs a second argument, because the failure messages below use arguments[1].
  const struct {
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    int failure;
  } cases[] = {
      {{"Init", "Q:\\NET"}, {}, 68},                              // a letter that names no drive
      {{"Init", "1:\\NET"}, {}, 68},                              // not a letter at all
      {{"Init", "D:\\NET"}, {{"DRAVOLK_DRIVES", "D=/nonexistent-dravolk-drive"}}, 71},
      {{"Init", "C:\\A;B"}, {}, 64},
      {{"Init", "C:\\A+B"}, {}, 64},
      {{"Init", "  C:\\FD"}, {}, 64},  // blanks before the drive: the colon is no longer a drive's
      {{"Init", "C:\\..\\NET"}, {}, 64},
      {{"Init", "NET\\.HIDDEN"}, {}, 64},
      {{"Init", "A.B.C"}, {}, 64},
      {{"Init", "C:\\" + std::string(130, 'N')}, {}, 64},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // The old list is there before the run, so the last check proves that a refused directory name
    // does not touch it.
    testing::writeFileBytes(dir / "DV.$$$", "OLD\r\n");
    const RunResult run = runDravolk(c.arguments, dir.path(), c.environment);
    EXPECT_EQ(run.output, banner() + scanning + trapLines(c.failure)) << c.arguments[1];
    EXPECT_EQ(run.exitCode, 255) << c.arguments[1];
    EXPECT_EQ(testing::readFileBytes(dir / "DV.$$$"), "OLD\r\n") << c.arguments[1];
  }
}

TEST(FailureRows, MappedDriveWorksLikeAnyOther) {
  TempDir dir;
  TempDir drive;
  std::filesystem::create_directory(drive / "net");
  // A lower-case drive letter must match the "D=" mapping, and NET must find the directory stored
  // as "net". The directory is empty, so reaching it gives the no-messages ending; not finding it
  // would give a trap instead.
  const RunResult run = runDravolk({"Init", "d:\\NET"}, dir.path(), {{"DRAVOLK_DRIVES", "D=" + drive.path().string()}});
  EXPECT_EQ(run.output, banner() + scanning + noneFound);
  EXPECT_EQ(run.exitCode, 0);
}

// Runs the program with standard output set up by `prepare` in the child.
int exitCodeWithStdout(const std::function<bool()>& prepare, const std::vector<std::string>& arguments) {
  TempDir dir;
  std::vector<std::string> command{DRAVOLK_BINARY};
  command.insert(command.end(), arguments.begin(), arguments.end());
  testing::ChildSetup setup;
  setup.directory = dir.path();
  // Only the exit code is of interest here, so the text is not collected.
  setup.discardOutput = true;
  setup.prepare = prepare;
  return testing::runChild(command, setup).exitCode;
}

TEST(ConsoleNeverFails, ClosedPipeFullDiskAndClosedDescriptor) {
  const std::vector<std::vector<std::string>> runs = {{}, {"k"}, {"Init", "Q:\\X"}};
  // Matches runs by position: usage and a missing list end with 0, the unknown drive with 255. A
  // broken console must not change any of them.
  const int expected[] = {0, 0, 255};
  for (std::size_t i = 0; i < runs.size(); ++i) {
    // A pipe whose reader is gone: the write would raise SIGPIPE.
    EXPECT_EQ(exitCodeWithStdout(
                  [] {
                    // An ignored signal stays ignored across exec, so one inherited from the
                    // test's parent would hide the case; the default action is put back first.
                    signal(SIGPIPE, SIG_DFL);
                    int fds[2];
                    if (pipe(fds) != 0) return false;
                    // The pipe is made in the child, so closing this end leaves it without a
                    // reader.
                    close(fds[0]);
                    return dup2(fds[1], STDOUT_FILENO) >= 0;
                  },
                  runs[i]),
              expected[i]);
    // Redirected to a full disk.
    EXPECT_EQ(exitCodeWithStdout(
                  [] {
                    // On Linux /dev/full opens normally and fails each write with ENOSPC, so the
                    // error comes at the write and not before.
                    const int full = open("/dev/full", O_WRONLY);
                    return full >= 0 && dup2(full, STDOUT_FILENO) >= 0;
                  },
                  runs[i]),
              expected[i]);
    // No standard output at all.
    EXPECT_EQ(exitCodeWithStdout([] { return close(STDOUT_FILENO) == 0; }, runs[i]), expected[i]);
  }
}

}  // namespace
}  // namespace dravolk
