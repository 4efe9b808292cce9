// The steps' processes on Linux: fork, setsid, the umask, exec; the wait by
// sigtimedwait over the blocked signals; killpg at the limit; the cycle as
// the subreaper of what a step forks.
#include "platform/process_runner.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace dravolk {

namespace {

constexpr long killGraceSeconds = 10;

sigset_t cycleSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGCHLD);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

sigset_t originalMask;
int stopTaken = 0;

using Clock = std::chrono::steady_clock;

// Reaps every child that has ended; true when `leader` was among them,
// with its status.
bool reap(long leader, int& leaderStatus) {
  bool leaderEnded = false;
  for (;;) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid <= 0) break;
    if (pid == leader) {
      leaderEnded = true;
      leaderStatus = status;
    }
  }
  return leaderEnded;
}

bool groupExists(long group) { return kill(static_cast<pid_t>(-group), 0) == 0 || errno == EPERM; }

// Takes signals until `deadline`; a stop signal is noted.
void waitForSignals(Clock::time_point deadline, int& stopSignal) {
  const sigset_t set = cycleSignals();
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return;
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  timespec wait{static_cast<time_t>(nanoseconds / 1000000000), static_cast<long>(nanoseconds % 1000000000)};
  const int got = sigtimedwait(&set, nullptr, &wait);
  if (got == SIGTERM || got == SIGINT || got == SIGHUP) {
    if (stopSignal == 0) stopSignal = got;
  }
}

}  // namespace

void prepareStepSignals() {
  const sigset_t set = cycleSignals();
  sigprocmask(SIG_BLOCK, &set, &originalMask);
  sigdelset(&originalMask, SIGCHLD);
  sigdelset(&originalMask, SIGTERM);
  sigdelset(&originalMask, SIGINT);
  sigdelset(&originalMask, SIGHUP);
  prctl(PR_SET_CHILD_SUBREAPER, 1);
}

int pendingStopSignal() {
  const sigset_t set = cycleSignals();
  timespec none{0, 0};
  for (;;) {
    const int got = sigtimedwait(&set, nullptr, &none);
    if (got < 0) break;
    if ((got == SIGTERM || got == SIGINT || got == SIGHUP) && stopTaken == 0) stopTaken = got;
  }
  int leaderStatus = 0;
  reap(-2, leaderStatus);
  const int signal = stopTaken;
  stopTaken = 0;
  return signal;
}

StartedStep startStep(const StepCommand& command) {
  std::vector<char*> arguments;
  for (const std::string& word : command.words) arguments.push_back(const_cast<char*>(word.c_str()));
  arguments.push_back(nullptr);
  int gate[2];
  if (pipe2(gate, O_CLOEXEC) != 0) return {};
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    close(gate[1]);
    setsid();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(125);
    // Until the cycle has recorded the group; an end without the byte is the cycle's death.
    char go = 0;
    ssize_t got;
    do {
      got = read(gate[0], &go, 1);
    } while (got < 0 && errno == EINTR);
    if (got != 1) _exit(125);
    ::umask(command.umask);
    const int input = open("/dev/null", O_RDONLY);
    if (input >= 0) dup2(input, 0);
    if (command.output >= 0) {
      dup2(command.output, 1);
      dup2(command.output, 2);
    }
    // Signals as the cycle found them, not as it blocks them.
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    sigprocmask(SIG_SETMASK, &originalMask, nullptr);
    execvp(arguments[0], arguments.data());
    _exit(errno == ENOENT || errno == ENOTDIR ? 127 : 126);
  }
  StartedStep started;
  close(gate[0]);
  if (pid < 0) {
    close(gate[1]);
    return started;
  }
  started.group = pid;
  started.release = gate[1];
  started.leaderStart = processStartTime(pid);
  return started;
}

void letStepRun(StartedStep& step) {
  if (step.release < 0) return;
  const char go = 1;
  while (write(step.release, &go, 1) < 0 && errno == EINTR) {
  }
  close(step.release);
  step.release = -1;
}

StepEnd waitForStep(const StartedStep& step, long timeoutSeconds) {
  StepEnd end;
  if (step.group <= 0) {
    end.status = 126;
    return end;
  }
  const auto far = Clock::now() + std::chrono::hours(24 * 365);
  auto limit = timeoutSeconds > 0 ? Clock::now() + std::chrono::seconds(timeoutSeconds) : far;
  auto killAt = far;
  bool termSent = false;
  int leaderStatus = 0;
  auto endGroup = [&]() {
    if (termSent) return;
    // Before the child's setsid the group is not there yet: the leader itself.
    if (killpg(static_cast<pid_t>(step.group), SIGTERM) != 0) kill(static_cast<pid_t>(step.group), SIGTERM);
    killpg(static_cast<pid_t>(step.group), SIGCONT);
    termSent = true;
    killAt = Clock::now() + std::chrono::seconds(killGraceSeconds);
  };
  int stopSignal = stopTaken;
  stopTaken = 0;
  if (stopSignal != 0) endGroup();
  bool leaderEnded = reap(step.group, leaderStatus);
  while (!leaderEnded) {
    const auto now = Clock::now();
    if (now >= killAt) {
      if (killpg(static_cast<pid_t>(step.group), SIGKILL) != 0) kill(static_cast<pid_t>(step.group), SIGKILL);
      killAt = far;
    } else if (now >= limit && !termSent) {
      end.timedOut = true;
      endGroup();
    }
    waitForSignals(std::min(limit > now ? limit : killAt, killAt), stopSignal);
    if (stopSignal != 0 && !termSent) endGroup();
    leaderEnded = reap(step.group, leaderStatus);
  }
  // What the step left in its group goes with it.
  if (groupExists(step.group)) {
    endGroup();
    while (groupExists(step.group)) {
      if (Clock::now() >= killAt) {
        killpg(static_cast<pid_t>(step.group), SIGKILL);
        killAt = far;
      }
      waitForSignals(std::min(Clock::now() + std::chrono::milliseconds(50), killAt), stopSignal);
      reap(step.group, leaderStatus);
    }
  }
  end.stopSignal = stopSignal;
  if (WIFEXITED(leaderStatus)) {
    end.status = WEXITSTATUS(leaderStatus);
  } else if (WIFSIGNALED(leaderStatus)) {
    end.status = 128 + WTERMSIG(leaderStatus);
  }
  return end;
}

std::uint64_t processStartTime(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // The command name is in parentheses and may hold blanks: count from the last ")".
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  // state is field 3; starttime is field 22.
  for (int number = 3; number < 22 && (fields >> field); ++number) {
  }
  std::uint64_t start = 0;
  fields >> start;
  return start;
}

bool endLeftOverGroup(long group, std::uint64_t leaderStart) {
  if (group <= 1) return false;
  if (const std::uint64_t now = processStartTime(group); now != 0 && now != leaderStart) return false;
  // With the leader gone its pid cannot be handed out while the group lives.
  if (!groupExists(group)) return false;
  killpg(static_cast<pid_t>(group), SIGTERM);
  killpg(static_cast<pid_t>(group), SIGCONT);
  // Its members may have become the cycle's children (the subreaper's): reaped here.
  int ignored = 0;
  for (int tenth = 0; tenth < killGraceSeconds * 100 && (reap(-2, ignored), groupExists(group)); ++tenth) {
    timespec pause{0, 10000000};
    nanosleep(&pause, nullptr);
  }
  if (groupExists(group)) killpg(static_cast<pid_t>(group), SIGKILL);
  for (int hundredth = 0; hundredth < 100 && (reap(-2, ignored), groupExists(group)); ++hundredth) {
    timespec pause{0, 10000000};
    nanosleep(&pause, nullptr);
  }
  return true;
}

std::string signalName(int number) {
  const char* abbreviation = sigabbrev_np(number);
  return abbreviation != nullptr ? std::string("SIG") + abbreviation : std::to_string(number);
}

void prepareCycleProcess() {
  ::umask(077);
  signal(SIGPIPE, SIG_IGN);
}

bool detachFromCaller() {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child > 0) std::exit(0);
  // A session of its own: the caller's end or hang-up does not reach it.
  setsid();
  const int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (null > 2) close(null);
  }
  return true;
}

long long bootTime() {
  std::ifstream stat("/proc/stat");
  std::string line;
  while (std::getline(stat, line)) {
    if (line.starts_with("btime ")) return std::atoll(line.c_str() + 6);
  }
  return 0;
}

}  // namespace dravolk
