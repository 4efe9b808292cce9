// The cycle's host pieces on Linux, against the real kernel: the steps'
// processes (a step that hangs, one deaf to TERM, one that forks a child of
// its own, one not found), the lock that tells a running cycle from any
// other holder, and paths judged with their reason.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/cycle_lock.h"
#include "platform/path_trust.h"
#include "platform/process_runner.h"

namespace dravolk {
namespace {

namespace fs = std::filesystem;

// Checks step processes, the cycle lock and path judging against real processes, locks and files,
// most of them in a temporary directory. runStep takes a command through the whole sequence of
// signal setup, start, release and wait, and returns how it ended along with what it wrote. Where
// a step forks, its shell writes the child's pid to a file, so that the pid can be probed once the
// wait has returned. The directory's destructor removes its tree, so the object has to outlive
// every use of a path in it.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    // mkdtemp replaces the six X's in the buffer it is given, so the pattern must be a writable
    // string, not a literal.
    std::string pattern = (fs::temp_directory_path() / "cycle-host-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~ScratchDirectory() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A file that cannot be opened reads as an empty string, which atol then turns into pid 0.
std::string readFile(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Signal 0 delivers nothing and only asks whether the pid can be signalled. A dead process that
// nobody has reaped still answers, so false after an ending means reaped as well as killed.
bool alive(long pid) { return kill(static_cast<pid_t>(pid), 0) == 0; }

struct StepRun {
  StepEnd end;
  std::string output;
};

StepRun runStep(const ScratchDirectory& scratch, std::vector<std::string> words, long limit, unsigned mask = 027) {
  prepareStepSignals();
  const fs::path outputPath = scratch.path() / "output";
  // O_TRUNC lets a test call runStep several times in one directory and read only the last step's
  // output.
  const int output = open(outputPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  StepCommand command{std::move(words), limit, mask, output};
  StartedStep started = startStep(command);
  // The descriptor is closed between start and release, which relies on the step having its own
  // copy by then; the file is read back by its path.
  close(output);
  letStepRun(started);
  StepRun run;
  run.end = waitForStep(started, limit);
  run.output = readFile(outputPath);
  return run;
}

TEST(CycleSteps, EndsAsAShellWouldSay) {
  ScratchDirectory scratch;
  EXPECT_EQ(runStep(scratch, {"sh", "-c", "exit 3"}, 0).end.status, 3);
  // The shell kills itself: SIGSEGV is 11, and 128 + 11 gives 139.
  EXPECT_EQ(runStep(scratch, {"sh", "-c", "kill -SEGV $$"}, 0).end.status, 139);
  EXPECT_EQ(runStep(scratch, {"/no/such/program"}, 0).end.status, 127);
  EXPECT_EQ(runStep(scratch, {"no-such-program-on-the-path"}, 0).end.status, 127);
  // read fails at once only if the step's input is at its end, so the last line shows that a step
  // cannot wait on the terminal. Both streams go to one file, which keeps their order.
  const StepRun echoed = runStep(scratch, {"sh", "-c", "echo out; echo err >&2; read line || echo no input"}, 0);
  EXPECT_EQ(echoed.output, "out\nerr\nno input\n");
}

TEST(CycleSteps, GetTheUmaskOfTheSettingsAndTheirOwnSession) {
  ScratchDirectory scratch;
  // The process mask is set to something other than the 027 asked for, so the step can have got
  // 0027 only from its command.
  const mode_t before = umask(077);
  EXPECT_EQ(runStep(scratch, {"sh", "-c", "umask"}, 0, 027).output, "0027\n");
  // Its own session: its session id is its pid.
  const StepRun session = runStep(scratch, {"sh", "-c", "cut -d' ' -f6 /proc/$$/stat; echo $$"}, 0);
  std::istringstream words(session.output);
  // Field 6 of /proc/PID/stat is the session id. The start values differ, so output that holds no
  // numbers fails the comparison instead of passing as equal.
  long sid = 0, pid = -1;
  words >> sid >> pid;
  EXPECT_EQ(sid, pid) << session.output;
  umask(before);
}

TEST(CycleSteps, NoStepInheritsTheCyclesLock) {
  ScratchDirectory scratch;
  const fs::path lockPath = scratch.path() / "dravolk-cycle.lock";
  const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(tryCycleLock(lock), CycleLockState::taken);
  // The long listing prints where each descriptor of the step points, so an inherited lock file
  // would show up by its path.
  const StepRun listing = runStep(scratch, {"sh", "-c", "ls -l /proc/$$/fd"}, 0);
  EXPECT_EQ(listing.output.find(lockPath.string()), std::string::npos) << listing.output;
  close(lock);
}

TEST(CycleSteps, AStepPastItsLimitIsEndedWithItsGroupAsATimeOut) {
  ScratchDirectory scratch;
  const fs::path child = scratch.path() / "child";
  const StepRun hung =
      runStep(scratch, {"sh", "-c", "sleep 60 & echo $! >" + child.string() + "; sleep 60"}, 1);
  EXPECT_TRUE(hung.end.timedOut);
  EXPECT_EQ(hung.end.stopSignal, 0);
  const long grandchild = std::atol(readFile(child).c_str());
  // A missing pid reads as 0, and kill(0, 0) would ask about this process's own group and succeed.
  ASSERT_GT(grandchild, 1);
  EXPECT_FALSE(alive(grandchild)) << "the step's child outlived it";
}

TEST(CycleSteps, AStepDeafToTermIsKilledTenSecondsLaterAndIsStillATimeOut) {
  ScratchDirectory scratch;
  // An ignored signal stays ignored across fork and exec, so the sleeps are as deaf to TERM as the
  // shell, and only SIGKILL (128 + 9 = 137) ends them.
  const StepRun deaf = runStep(scratch, {"sh", "-c", "trap '' TERM; sleep 60 & wait; sleep 60"}, 1);
  EXPECT_TRUE(deaf.end.timedOut);
  EXPECT_EQ(deaf.end.status, 128 + SIGKILL);
}

TEST(CycleSteps, WhatAStepForksIsEndedWhenItEnds) {
  ScratchDirectory scratch;
  const fs::path child = scratch.path() / "child";
  // The shell exits at once while its sleep runs on; the status must be the shell's 0, not that of
  // the child ended after it.
  const StepRun run = runStep(scratch, {"sh", "-c", "sleep 60 & echo $! >" + child.string() + "; exit 0"}, 0);
  EXPECT_EQ(run.end.status, 0);
  EXPECT_FALSE(run.end.timedOut);
  const long grandchild = std::atol(readFile(child).c_str());
  ASSERT_GT(grandchild, 1);
  EXPECT_FALSE(alive(grandchild));
}

TEST(CycleSteps, AStopOfTheCycleEndsTheStepAndIsNoTimeOut) {
  ScratchDirectory scratch;
  // This must come before the kill, or SIGTERM's default action would end the test program.
  // runStep prepares the signals again, and the pending one has to survive that.
  prepareStepSignals();
  // The TERM is pending when the wait begins, as one that comes during it would be.
  kill(getpid(), SIGTERM);
  const StepRun run = runStep(scratch, {"sleep", "60"}, 0);
  EXPECT_EQ(run.end.stopSignal, SIGTERM);
  EXPECT_FALSE(run.end.timedOut);
  // The wait must consume the signal, or it would still be pending for later steps in this
  // process.
  EXPECT_EQ(pendingStopSignal(), 0);
}

// A process group of its own, as a killed cycle's step would have left it.
long leftOverGroup() {
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    // The signal mask survives fork and exec. Without this reset, a TERM blocked by an earlier
    // test would stay blocked in the sleep.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Waits up to 100 times 10 ms, one second, for the child's setsid; until then no group with its
  // pid exists.
  for (int tries = 0; tries < 100 && getpgid(pid) != pid; ++tries) usleep(10000);
  return pid;
}

TEST(CycleSteps, ALeftOverGroupIsEndedOnlyWhenItsLeaderIsTheOneRecorded) {
  const long group = leftOverGroup();
  const std::uint64_t start = processStartTime(group);
  ASSERT_NE(start, 0u);
  // Another start time: a reused pid, never to be taken for the step.
  EXPECT_FALSE(endLeftOverGroup(group, start + 1));
  EXPECT_TRUE(alive(group));
  EXPECT_TRUE(endLeftOverGroup(group, start));
  // This process is the sleep's parent, so a kill alone would leave a zombie that alive still
  // sees.
  EXPECT_FALSE(alive(group));
  EXPECT_FALSE(endLeftOverGroup(group, start));
}

TEST(CycleLock, ARunningCycleIsTheLockHeldNotAPid) {
  ScratchDirectory scratch;
  const fs::path path = scratch.path() / "dravolk-cycle.lock";
  const int running = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // Each open makes its own open file description, and flock locks belong to those, so descriptors
  // in one process can stand for separate cycles.
  const int starting = open(path.c_str(), O_RDWR | O_CLOEXEC);
  const int looking = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_FALSE(cycleRuns(looking));
  ASSERT_EQ(tryCycleLock(running), CycleLockState::taken);
  EXPECT_TRUE(cycleRuns(looking));
  EXPECT_EQ(tryCycleLock(starting), CycleLockState::heldByCycle);
  releaseCycleLock(running);
  EXPECT_EQ(tryCycleLock(starting), CycleLockState::taken);
  releaseCycleLock(starting);

  // Held by flock alone (a renumbering by hand, an older cycle's step, a
  // reader of an old 0644 file): not a running cycle.
  const int other = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  EXPECT_EQ(tryCycleLock(starting), CycleLockState::heldByOther);
  EXPECT_FALSE(cycleRuns(looking));
  EXPECT_FALSE(waitForCycleLock(starting, 0));
  const std::string holders = describeLockHolders(path.string(), starting);
  EXPECT_EQ(holders, "") << "a start does not name itself";
  // This is the only descriptor of its description, so closing it drops the flock and the wait
  // below can succeed.
  close(other);
  EXPECT_TRUE(waitForCycleLock(starting, 1));
  close(looking);
  close(starting);
  close(running);
}

TEST(CyclePaths, EachRefusalNamesThePartAndWhy) {
  ScratchDirectory scratch;
  // The expected paths are compared as text with physical ones, so links in the temporary path
  // itself are resolved first.
  const fs::path base = fs::canonical(scratch.path());
  fs::create_directories(base / "node/work");
  fs::create_directories(base / "open");
  // Writable by others: refused whoever the group holds (the group's own
  // rule is the trust rule's, tested with it).
  chmod((base / "open").c_str(), 0757);
  std::ofstream(base / "file") << "x";
  fs::create_symlink("node", base / "via");

  JudgedDirectory fine = openJudgedDirectory((base / "via/work").string(), "/");
  ASSERT_GE(fine.handle, 0) << fine.refusal;
  EXPECT_EQ(fine.physicalPath, (base / "node/work").string());
  // A relative path is taken from the base given.
  JudgedDirectory relative = openJudgedDirectory("work", (base / "node").string());
  EXPECT_GE(relative.handle, 0) << relative.refusal;
  close(relative.handle);

  struct Case {
    std::string path;
    std::string refusal;
  };
  const Case cases[] = {
      {(base / "missing").string(), (base / "missing").string() + ": not found"},
      {(base / "file").string(), (base / "file").string() + ": not a directory"},
      {(base / "open").string(), (base / "open").string() + ": writable by group or others (mode 757)"},
      {(base / "node/../open").string(), (base / "open").string() + ": writable by group or others (mode 757)"},
  };
  for (const Case& row : cases) {
    const JudgedDirectory judged = openJudgedDirectory(row.path, "/");
    EXPECT_LT(judged.handle, 0) << row.path;
    EXPECT_EQ(judged.refusal, row.refusal);
  }

  // Files in a judged directory: never through a link, never a FIFO.
  mkfifo((base / "node/work/fifo").c_str(), 0600);
  fs::create_symlink(base / "file", base / "node/work/link");
  EXPECT_EQ(openJudgedFile(fine.handle, "fifo", FileUse::readWriteCreate, false, false).verdict,
            FileVerdict::notRegular);
  // The link's target is a regular file, so the refusal can only be for the link.
  EXPECT_EQ(openJudgedFile(fine.handle, "link", FileUse::append, false, false).verdict, FileVerdict::symbolicLink);
  EXPECT_EQ(openJudgedFile(fine.handle, "absent", FileUse::read, false, false).verdict, FileVerdict::missing);
  const JudgedFile made = openJudgedFile(fine.handle, "made", FileUse::append, false, false);
  ASSERT_EQ(made.verdict, FileVerdict::opened);
  struct stat status {};
  fstat(made.handle, &status);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  close(made.handle);
  chmod((base / "node/work/made").c_str(), 0646);
  // Mode 0646 lets others write, and that is refused even with both flags true and the file made
  // by this very process.
  EXPECT_EQ(openJudgedFile(fine.handle, "made", FileUse::read, true, true).verdict, FileVerdict::writableByOthers);
  close(fine.handle);
}

}  // namespace
}  // namespace dravolk
