// The Linux host services: command tail, late failure report, process end
// and the process-wide file system. The console: linux_console_test.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/host.h"
#include "platform/linux/linux_file_system.h"
#include "support/child_process.h"
#include "support/netmail_files.h"
#include "support/program_run.h"

namespace dravolk {
namespace {

using testing::ChildRun;
using testing::runInChild;

// Builds the argument array a C main expects, with a null after the last pointer. The pointers
// lead into the caller's own strings, hence the non-const reference: the result holds only while
// that vector and its strings live unchanged.
std::vector<char*> argumentVector(std::vector<std::string>& arguments) {
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return pointers;
}

TEST(LinuxHost, CommandTailJoinsTheArgumentsWithSingleBlanks) {
  struct Case {
    std::vector<std::string> arguments;
    const char* tail;
  };
  // Exactly one blank goes between arguments, and blanks inside an argument stay: "  spaced  "
  // brings two on each side, so three appear. An empty argument still gets its separator, which is
  // why "" and "T" give " T". The program name never shows.
  const Case cases[] = {
      {{"dravolk"}, ""},
      {{"dravolk", "Init"}, "Init"},
      {{"dravolk", "Init", "C:\\FD\\NET"}, "Init C:\\FD\\NET"},
      {{"dravolk", "init", "  spaced  ", "x"}, "init   spaced   x"},
      {{"dravolk", "", "T"}, " T"},
      {{"/usr/bin/dravolk", "K"}, "K"},
  };
  for (const Case& c : cases) {
    // A copy, because the cases are const and argv needs writable characters.
    std::vector<std::string> arguments = c.arguments;
    std::vector<char*> argv = argumentVector(arguments);
    EXPECT_EQ(hostCommandTail(static_cast<int>(arguments.size()), argv.data()), c.tail);
  }
}

TEST(LinuxHost, StartIgnoresBrokenPipesAndTheFileSizeLimit) {
  std::vector<std::string> arguments{"dravolk"};
  std::vector<char*> argv = argumentVector(arguments);
  // Called in the test process itself, so the changed signal handling outlasts this test.
  startHost(1, argv.data());
  for (const int ignored : {SIGPIPE, SIGXFSZ}) {
    struct sigaction current {};
    // With a null new action, sigaction only reads the current one. By default either signal would
    // end the process; ignored, the write fails with an error the program can handle.
    sigaction(ignored, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_IGN) << ignored;
  }
}

TEST(LinuxHost, LateFailureIsReportedWithItsNumberAsTheAddress) {
  struct Case {
    const char* name;
    int number;
    const char* report;
  };
  // The address is the error number as four hexadecimal digits: 61 is 3 * 16 + 13, so 003D, and 75
  // is 4 * 16 + 11, so 004B. The 7 shows the padding with zeros.
  const Case cases[] = {
      {"Disk full", 61, "\r\nDisk full in module DRAVOLK at address 0000:003D\r\n"},
      {"Path/File access error", 75, "\r\nPath/File access error in module DRAVOLK at address 0000:004B\r\n"},
      {"Out of memory", 7, "\r\nOut of memory in module DRAVOLK at address 0000:0007\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hostLateFailureReport(c.name, c.number), c.report);
  }
}

TEST(LinuxHost, EndProcessGivesTheExitCodeAtOnce) {
  for (int code : {0, 1, 255}) {
    // Run in a child because the call ends its process; the text written just before must still
    // arrive.
    const ChildRun run = runInChild([&] {
      hostWriteConsole("before\r\n");
      hostEndProcess(code);
    });
    EXPECT_EQ(run.exitCode, code);
    EXPECT_EQ(run.output, "before\r\n");
  }
}

TEST(LinuxHost, FileSystemTakesItsDrivesFromTheEnvironment) {
  char pattern[] = "/tmp/dravolk-drives-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  const ChildRun run = runInChild([&] {
    // Set in the child, so the test process keeps its own environment. The lower-case d must serve
    // drive D, E has a root that does not exist, F's is not absolute, and G is not listed at all.
    setenv("DRAVOLK_DRIVES", ("d=" + root + ";E=" + root + "/missing;C=/nowhere;F=relative").c_str(), 1);
    const std::unique_ptr<FileSystem> fileSystem = makeHostFileSystem();
    std::string answer;
    // The child can hand back only text, so each answer becomes the drive letter and the number of
    // its ErrorKind.
    for (char drive : {'C', 'D', 'E', 'F', 'G'}) {
      answer += drive;
      answer += std::to_string(static_cast<int>(fileSystem->queryDrive(drive)));
      answer += ' ';
    }
    // Read as the run's file system is made: a later change reaches only
    // the next run's.
    setenv("DRAVOLK_DRIVES", "", 1);
    answer += "kept" + std::to_string(static_cast<int>(fileSystem->queryDrive('D')));
    // A second file system, made after the change, no longer knows D, while the first one still
    // answers for it.
    answer += " next" + std::to_string(static_cast<int>(makeHostFileSystem()->queryDrive('D')));
    (void)!write(STDOUT_FILENO, answer.data(), answer.size());
  });
  std::filesystem::remove(root);
  // Builds the expected text from the enumerators, so renumbering ErrorKind does not break the
  // test.
  const auto kind = [](ErrorKind k) { return std::to_string(static_cast<int>(k)); };
  EXPECT_EQ(run.output, "C" + kind(ErrorKind::none) + " D" + kind(ErrorKind::none) + " E" +
                            kind(ErrorKind::driveNotReady) + " F" + kind(ErrorKind::unknownUnit) + " G" +
                            kind(ErrorKind::unknownUnit) + " kept" + kind(ErrorKind::none) + " next" +
                            kind(ErrorKind::unknownUnit));
}

// Started with standard input closed (as some schedulers start a job),
// the first directory the run opens becomes descriptor 0: a handle like
// any other. Each pass still finds its files, and so does one with
// standard error closed too.
TEST(LinuxHost, PassesWorkWithStandardInputClosed) {
  for (const bool errorToo : {false, true}) {
    SCOPED_TRACE(errorToo ? "input and error closed" : "input closed");
    testing::TempDir work;
    std::filesystem::create_directory(work / "NET");
    testing::writeMessageFile(work / "NET" / "1.msg", "VORN");
    testing::writeMessageFile(work / "NET" / "2.msg", "VORN");
    testing::ChildSetup setup;
    setup.directory = work.path();
    // Closing descriptors here affects the started program, not the test. An open takes the lowest
    // free number, so 0 is given out first, and 2 is free as well in the second round.
    setup.prepare = [errorToo] {
      close(STDIN_FILENO);
      if (errorToo) close(STDERR_FILENO);
      return true;
    };
    const auto run = [&](std::vector<std::string> arguments) {
      std::vector<std::string> command = testing::dravolkCommand();
      command.insert(command.end(), arguments.begin(), arguments.end());
      return testing::runChild(command, setup);
    };
    // Init has to come first: K works from the list it leaves in the working directory, which both
    // runs share through setup.
    const ChildRun init = run({"Init", "NET"});
    EXPECT_NE(init.output.find(" 2  Vorn Messages Processed"), std::string::npos) << init.output;
    EXPECT_EQ(init.exitCode, 1);
    const ChildRun kill = run({"K"});
    EXPECT_NE(kill.output.find(" 2 Messages Killed"), std::string::npos) << kill.output;
    EXPECT_FALSE(std::filesystem::exists(work / "NET" / "1.msg"));
  }
}

}  // namespace
}  // namespace dravolk
