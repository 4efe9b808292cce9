// The Linux console: bytes written whole, write errors ignored, a console
// that does not read waited for as long as it takes, and the width taken
// from a terminal also when standard output is redirected.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/host.h"
#include "support/child_process.h"
#include "support/netmail_files.h"
#include "support/program_run.h"

namespace dravolk {
namespace {

using testing::ChildRun;
using testing::ChildSetup;
using testing::runInChild;

// A pseudo-terminal whose screen has the given columns. Its ends are
// closed with the object; the caller's session never takes it as its own.
class PseudoTerminal {
 public:
  explicit PseudoTerminal(int columns) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no pty");
    terminal_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal_ < 0) throw std::runtime_error("no pty terminal end");
    winsize size{};
    size.ws_row = 25;
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(terminal_, TIOCSWINSZ, &size);
  }
  ~PseudoTerminal() {
    close(terminal_);
    close(master_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  int terminal() const { return terminal_; }
  int master() const { return master_; }

 private:
  int master_ = -1;
  int terminal_ = -1;
};

// Where a child finds the terminal: standard output, error or input, or
// only as the controlling terminal of its session.
enum class TerminalAt { nowhere, output, error, input, controlling };

// For a child: a session of its own without a terminal, standard error on
// /dev/null, then the terminal where the case puts it. Async-signal-safe.
bool placeTerminal(TerminalAt where, int terminal) {
  if (setsid() < 0) return false;
  const int nothing = open("/dev/null", O_RDWR);
  if (nothing < 0 || dup2(nothing, STDERR_FILENO) < 0) return false;
  switch (where) {
    case TerminalAt::nowhere: return true;
    case TerminalAt::output: return dup2(terminal, STDOUT_FILENO) >= 0;
    case TerminalAt::error: return dup2(terminal, STDERR_FILENO) >= 0;
    case TerminalAt::input: return dup2(terminal, STDIN_FILENO) >= 0;
    case TerminalAt::controlling: return ioctl(terminal, TIOCSCTTY, 0) == 0;
  }
  return false;
}

void startTheHost() {
  static char name[] = "dravolk";
  static char* argv[] = {name, nullptr};
  startHost(1, argv);
}

TEST(LinuxConsole, BytesArriveWholeAndUnchanged) {
  std::string bytes;
  for (int i = 0; i < 300000; ++i) bytes += static_cast<char>(i % 251);  // more than a pipe holds
  for (const bool blocking : {true, false}) {
    // Not blocking, the pipe fills again and again: each time the console
    // waits until the reader has made room.
    const ChildRun run = runInChild([&] {
      if (!blocking) fcntl(STDOUT_FILENO, F_SETFL, O_NONBLOCK);
      hostWriteConsole(bytes);
    });
    EXPECT_EQ(run.exitCode, 0) << blocking;
    EXPECT_EQ(run.output, bytes) << blocking;
  }
}

TEST(LinuxConsole, AConsoleThatCannotTakeBytesNeverEndsTheRun) {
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
      {"pipe whose reader is gone, not blocking",
       [] {
         int orphan[2];
         if (pipe(orphan) != 0) _exit(3);
         close(orphan[0]);
         fcntl(orphan[1], F_SETFL, O_NONBLOCK);
         dup2(orphan[1], STDOUT_FILENO);
       }},
  };
  for (const Case& c : cases) {
    const ChildRun run = runInChild([&] {
      startTheHost();
      c.setUp();
      hostWriteConsole(std::string(200000, 'x'));
      hostWriteConsole("more\r\n");
      _exit(7);
    });
    EXPECT_EQ(run.signal, 0) << c.what;
    EXPECT_EQ(run.exitCode, 7) << c.what;
  }
}

TEST(LinuxConsole, WidthComesFromATerminalElseIs80) {
  struct Case {
    const char* what;
    TerminalAt where;
    int terminalColumns;
    int width;
  };
  const Case cases[] = {
      {"no terminal at all", TerminalAt::nowhere, 50, 80},
      {"output on a terminal of 132 columns", TerminalAt::output, 132, 132},
      {"output on a terminal of 40 columns", TerminalAt::output, 40, 40},
      {"output on a terminal that tells no columns", TerminalAt::output, 0, 80},
      {"output on a pipe, error on a terminal", TerminalAt::error, 100, 100},
      {"output on a pipe, input on a terminal", TerminalAt::input, 60, 60},
      {"only the session's controlling terminal", TerminalAt::controlling, 72, 72},
  };
  for (const Case& c : cases) {
    const PseudoTerminal pty(c.terminalColumns);
    const ChildRun run = runInChild([&] {
      const int answerTo = dup(STDOUT_FILENO);
      if (answerTo < 0 || !placeTerminal(c.where, pty.terminal())) _exit(3);
      const std::string answer = std::to_string(hostConsoleWidth());
      (void)!write(answerTo, answer.data(), answer.size());
    });
    EXPECT_EQ(run.output, std::to_string(c.width)) << c.what;
  }
}

// The run every case below makes: a failure the name check raises at once.
std::vector<std::string> failingInitCommand() {
  std::vector<std::string> command = testing::dravolkCommand();
  command.insert(command.end(), {"Init", "Q:\\NET"});
  return command;
}
const std::vector<std::string> failingInit = failingInitCommand();

std::string failingInitOutput() {
  return testing::bannerBytes() + testing::consoleLines({"Scanning Netmail Directory.........."}) +
         testing::trapLines(68);
}

TEST(LinuxConsole, TheProgramWrapsToTheTerminalWhileItsOutputGoesToAPipe) {
  // "Error Number 68 " ends at column 16; the arrow's 29 characters fit a
  // width of 45 and go to a line of their own below it.
  std::string wrapped = failingInitOutput();
  const std::string arrow = "<------Write down this number";
  wrapped.insert(wrapped.find(arrow), "\r\n");
  struct Case {
    const char* what;
    TerminalAt where;
    int columns;
    bool wraps;
  };
  const Case cases[] = {
      {"error on 44 columns", TerminalAt::error, 44, true},
      {"error on 45 columns", TerminalAt::error, 45, false},
      {"input on 44 columns", TerminalAt::input, 44, true},
      {"controlling terminal of 44 columns", TerminalAt::controlling, 44, true},
      {"controlling terminal of 45 columns", TerminalAt::controlling, 45, false},
      {"no terminal", TerminalAt::nowhere, 44, false},
  };
  for (const Case& c : cases) {
    const PseudoTerminal pty(c.columns);
    const testing::TempDir directory;
    ChildSetup setup;
    setup.directory = directory.path();
    const int terminal = pty.terminal();
    const TerminalAt where = c.where;
    setup.prepare = [terminal, where] { return placeTerminal(where, terminal); };
    const ChildRun run = testing::runChild(failingInit, setup);
    EXPECT_EQ(run.exitCode, 255) << c.what;
    EXPECT_EQ(run.output, c.wraps ? wrapped : failingInitOutput()) << c.what;
  }
}

// A pipe already full, as a console nobody reads: the next write waits.
struct FullPipe {
  int readEnd = -1;
  int writeEnd = -1;
  std::size_t filled = 0;
};

FullPipe fullPipe(bool blocking) {
  FullPipe full;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe failed");
  full.readEnd = ends[0];
  full.writeEnd = ends[1];
  const std::string filler(4096, 'f');
  for (ssize_t put; (put = write(full.writeEnd, filler.data(), filler.size())) > 0;) {
    full.filled += static_cast<std::size_t>(put);
  }
  fcntl(full.readEnd, F_SETFL, 0);
  if (blocking) fcntl(full.writeEnd, F_SETFL, 0);
  return full;
}

// What a paused console has shown once it is resumed and the run is over.
std::string drainTerminal(int master) {
  fcntl(master, F_SETFL, O_NONBLOCK);
  std::string shown;
  char buffer[4096];
  for (ssize_t got; (got = read(master, buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<std::size_t>(got));
  return shown;
}

TEST(LinuxConsole, AFailureRunPausedForFiveSecondsShowsEveryLineWhenResumed) {
  struct Paused {
    const char* what;
    int writeEnd;     // what the child gets as its standard output
    int readEnd;      // the pipe's other end, or the terminal's master
    std::size_t filled = 0;  // bytes in the pipe before the run
    bool terminal = false;
    testing::StartedChild child;
  };
  std::vector<Paused> runs;
  for (const bool blocking : {true, false}) {
    const FullPipe pipe = fullPipe(blocking);
    runs.push_back({blocking ? "a pipe nobody reads" : "a pipe nobody reads, set not to block", pipe.writeEnd,
                    pipe.readEnd, pipe.filled, false, {}});
  }
  // Output stopped as Ctrl-S stops it, on a terminal that passes bytes as
  // they are.
  const PseudoTerminal stopped(80);
  termios raw{};
  tcgetattr(stopped.terminal(), &raw);
  cfmakeraw(&raw);
  tcsetattr(stopped.terminal(), TCSANOW, &raw);
  tcflow(stopped.terminal(), TCOOFF);
  runs.push_back({"a terminal with output stopped", stopped.terminal(), stopped.master(), 0, true, {}});

  const testing::TempDir directory;
  for (Paused& paused : runs) {
    ChildSetup setup;
    setup.directory = directory.path();
    setup.output = paused.writeEnd;
    paused.child = testing::startChild(failingInit, setup);
    if (!paused.terminal) close(paused.writeEnd);
  }
  std::this_thread::sleep_for(std::chrono::seconds(5));
  for (Paused& paused : runs) {
    SCOPED_TRACE(paused.what);
    siginfo_t ended{};  // looked at, not reaped
    waitid(P_PID, static_cast<id_t>(paused.child.pid), &ended, WEXITED | WNOHANG | WNOWAIT);
    EXPECT_EQ(ended.si_pid, 0) << "still waiting for its console";
    std::string output;
    ChildRun end;
    if (paused.terminal) {
      tcflow(paused.writeEnd, TCOON);
      end = testing::waitForChild(paused.child.pid);
      output = drainTerminal(paused.readEnd);
    } else {
      output = testing::readToEnd(paused.readEnd);
      end = testing::waitForChild(paused.child.pid);
    }
    EXPECT_EQ(end.exitCode, 255);
    ASSERT_GE(output.size(), paused.filled);
    EXPECT_EQ(output.substr(0, paused.filled), std::string(paused.filled, 'f'));
    EXPECT_EQ(output.substr(paused.filled), failingInitOutput());
  }
}

}  // namespace
}  // namespace dravolk
