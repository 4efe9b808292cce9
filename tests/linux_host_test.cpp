// The Linux host services: command tail, console, late failure report,
// process end and the process-wide file system.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/host.h"
#include "platform/linux/linux_file_system.h"

namespace dravolk {
namespace {

// Runs `body` in a forked child with standard output on a pipe; gives back
// what it printed and its exit code (-1 when a signal ended it).
struct ChildRun {
  std::string output;
  int exitCode = -1;
  int signal = 0;
};

ChildRun runInChild(const std::function<void()>& body) {
  int channel[2];
  if (pipe(channel) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    alarm(30);  // a console write that hangs ends the child instead of the test run
    close(channel[0]);
    dup2(channel[1], STDOUT_FILENO);
    close(channel[1]);
    body();
    _exit(0);
  }
  close(channel[1]);
  ChildRun run;
  char buffer[4096];
  ssize_t count;
  while ((count = read(channel[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, static_cast<std::size_t>(count));
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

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
  const Case cases[] = {
      {{"dravolk"}, ""},
      {{"dravolk", "Init"}, "Init"},
      {{"dravolk", "Init", "C:\\FD\\NET"}, "Init C:\\FD\\NET"},
      {{"dravolk", "init", "  spaced  ", "x"}, "init   spaced   x"},
      {{"dravolk", "", "T"}, " T"},
      {{"/usr/bin/dravolk", "K"}, "K"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    std::vector<char*> argv = argumentVector(arguments);
    startHost(static_cast<int>(arguments.size()), argv.data());
    EXPECT_EQ(hostCommandTail(), c.tail);
  }
}

TEST(LinuxHost, StartIgnoresBrokenPipes) {
  std::vector<std::string> arguments{"dravolk"};
  std::vector<char*> argv = argumentVector(arguments);
  startHost(1, argv.data());
  struct sigaction current {};
  sigaction(SIGPIPE, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_IGN);
}

TEST(LinuxHost, ConsoleBytesArriveWholeAndUnchanged) {
  std::string bytes;
  for (int i = 0; i < 300000; ++i) bytes += static_cast<char>(i % 251);  // more than a pipe holds
  const ChildRun run = runInChild([&] { hostWriteConsole(bytes); });
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, bytes);
}

TEST(LinuxHost, ConsoleThatCannotTakeBytesNeverEndsOrStopsTheRun) {
  struct Case {
    const char* what;
    std::function<void()> setUp;
  };
  const Case cases[] = {
      {"closed standard output", [] { close(STDOUT_FILENO); }},
      {"full disk", [] { dup2(open("/dev/full", O_WRONLY), STDOUT_FILENO); }},
      {"read-only standard output", [] { dup2(open("/dev/null", O_RDONLY), STDOUT_FILENO); }},
      {"pipe whose reader is gone",
       [] {
         int orphan[2];
         if (pipe(orphan) != 0) _exit(3);
         close(orphan[0]);
         dup2(orphan[1], STDOUT_FILENO);
       }},
      {"pipe that nobody reads",
       [] {
         int stalled[2];
         if (pipe(stalled) != 0) _exit(3);
         dup2(stalled[1], STDOUT_FILENO);
       }},
      {"pipe that nobody reads, not blocking",
       [] {
         int stalled[2];
         if (pipe(stalled) != 0) _exit(3);
         fcntl(stalled[1], F_SETFL, O_NONBLOCK);
         dup2(stalled[1], STDOUT_FILENO);
       }},
  };
  for (const Case& c : cases) {
    const ChildRun run = runInChild([&] {
      std::vector<std::string> arguments{"dravolk"};
      std::vector<char*> argv = argumentVector(arguments);
      startHost(1, argv.data());
      c.setUp();
      hostWriteConsole(std::string(200000, 'x'));
      hostWriteConsole("more\r\n");
      _exit(7);
    });
    EXPECT_EQ(run.signal, 0) << c.what;
    EXPECT_EQ(run.exitCode, 7) << c.what;
  }

}

TEST(LinuxHost, ConsoleWidthComesFromATerminalElseIs80) {
  struct Case {
    const char* what;
    int terminalColumns;  // -1: no terminal
    int width;
  };
  const Case cases[] = {
      {"pipe", -1, 80},
      {"terminal of 132 columns", 132, 132},
      {"terminal of 40 columns", 40, 40},
      {"terminal that tells no columns", 0, 80},
  };
  for (const Case& c : cases) {
    const ChildRun run = runInChild([&] {
      int width = 0;
      if (c.terminalColumns < 0) {
        width = hostConsoleWidth();
      } else {
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) _exit(3);
        const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
        winsize size{};
        size.ws_row = 25;
        size.ws_col = static_cast<unsigned short>(c.terminalColumns);
        ioctl(terminal, TIOCSWINSZ, &size);
        const int savedOutput = dup(STDOUT_FILENO);
        dup2(terminal, STDOUT_FILENO);
        width = hostConsoleWidth();
        dup2(savedOutput, STDOUT_FILENO);
      }
      const std::string answer = std::to_string(width);
      (void)!write(STDOUT_FILENO, answer.data(), answer.size());
    });
    EXPECT_EQ(run.output, std::to_string(c.width)) << c.what;
  }
}

TEST(LinuxHost, LateFailureIsReportedWithItsNumberAsTheAddress) {
  struct Case {
    const char* name;
    int number;
    const char* report;
  };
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
    setenv("DRAVOLK_DRIVES", ("d=" + root + ";E=" + root + "/missing;C=/nowhere;F=relative").c_str(), 1);
    FileSystem& fileSystem = hostFileSystem();
    std::string answer;
    for (char drive : {'C', 'D', 'E', 'F', 'G'}) {
      answer += drive;
      answer += std::to_string(static_cast<int>(fileSystem.queryDrive(drive)));
      answer += ' ';
    }
    setenv("DRAVOLK_DRIVES", "", 1);  // read once: a later change is not seen
    answer += &hostFileSystem() == &fileSystem ? "same" : "other";
    answer += std::to_string(static_cast<int>(hostFileSystem().queryDrive('D')));
    (void)!write(STDOUT_FILENO, answer.data(), answer.size());
  });
  std::filesystem::remove(root);
  const auto kind = [](ErrorKind k) { return std::to_string(static_cast<int>(k)); };
  EXPECT_EQ(run.output, "C" + kind(ErrorKind::none) + " D" + kind(ErrorKind::none) + " E" +
                            kind(ErrorKind::driveNotReady) + " F" + kind(ErrorKind::unknownUnit) + " G" +
                            kind(ErrorKind::unknownUnit) + " same" + kind(ErrorKind::none));
}

}  // namespace
}  // namespace dravolk
