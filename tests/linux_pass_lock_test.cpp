// Passes in one working directory take turns: each holds the pass lock of
// the directory for its whole run, so that two Inits at once leave the complete
// list of one of them, and a Tweek or K started during an Init reads the
// complete old list or the complete new one, never a part. The built
// program on the real file system, many times over.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/linux_trusted_path.h"
#include "support/netmail_files.h"
#include "support/program_run.h"
#include "support/started_run.h"

namespace dravolk::testing {
namespace {

namespace fs = std::filesystem;

std::string afterBanner(const std::vector<std::string>& lines) { return bannerBytes() + consoleLines(lines); }

constexpr int messages = 15000;

// Made when a test asks, not when the executable starts: listing the tests
// must not run the program (under qemu-user it could not).
std::string initSome() {
  return afterBanner({"Scanning Netmail Directory..........",
                      " " + std::to_string(messages) + "  Netmail Messages Processed",
                      " " + std::to_string(messages) + "  Vorn Messages Processed", "Exiting with Errorlevel 1"});
}
std::string initNone() {
  return afterBanner(
      {"Scanning Netmail Directory..........", "No Vorn Messages to proccess", "Exiting with errorlevel 0"});
}

std::string listDone(char pass) {
  return afterBanner({" " + std::to_string(messages) + (pass == 'K' ? " Messages Killed" : " Messages Proccessed"),
                      "Exiting With Errorlevel 1"});
}

// Waits for one thing a run does to a file (opens it, writes to it, closes
// it after writing), so that a second pass is started at a known point of
// the first however fast the machine is. Watches `path` itself, or with
// `name` the entry of that name in the directory `path`.
class FileEvent {
 public:
  FileEvent(const fs::path& path, std::uint32_t mask, std::string name = {}) : mask_(mask), name_(std::move(name)) {
    handle_ = inotify_init1(IN_CLOEXEC);
    watched_ = handle_ >= 0 && inotify_add_watch(handle_, path.c_str(), mask) >= 0;
  }
  ~FileEvent() {
    if (handle_ >= 0) close(handle_);
  }
  FileEvent(const FileEvent&) = delete;
  FileEvent& operator=(const FileEvent&) = delete;

  // True once it happened. A run that never gets there is ended by its
  // alarm after a minute; so is this wait.
  bool wait() {
    alignas(inotify_event) char buffer[4096];
    while (watched_) {
      pollfd ready{handle_, POLLIN, 0};
      if (poll(&ready, 1, 60'000) <= 0) return false;
      const ssize_t got = read(handle_, buffer, sizeof buffer);
      if (got <= 0) return false;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if ((event->mask & mask_) != 0 && (name_.empty() || (event->len > 0 && name_ == event->name))) return true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return false;
  }

 private:
  int handle_ = -1;
  bool watched_ = false;
  std::uint32_t mask_;
  std::string name_;
};

// The points of an Init at which a second pass is started: before it took
// the lock, as it takes it, in its scan, while it writes its list, as it
// closes the list just before it ends.
struct Moment {
  const char* what;
  const char* directory;  // of the working directory; nullptr: at once
  const char* name;       // nullptr: `directory` is the file watched
  std::uint32_t mask;
};
const Moment moments[] = {
    {"at once", nullptr, nullptr, 0},
    {"as it opens the lock file", ".", passLockName, IN_OPEN},
    {"as it reads a message", "NETA/7500.msg", nullptr, IN_OPEN},
    {"as it writes its list", ".", "DV.$$$", IN_MODIFY},
    {"as it closes its list", ".", "DV.$$$", IN_CLOSE_WRITE},
};
constexpr int momentCount = sizeof moments / sizeof moments[0];

// A watch for the moment, made before the first pass starts.
std::optional<FileEvent> watchFor(const Moment& moment, const fs::path& work) {
  if (moment.directory == nullptr) return std::nullopt;
  if (moment.name == nullptr) return std::make_optional<FileEvent>(work / moment.directory, moment.mask);
  return std::make_optional<FileEvent>(work / moment.directory, moment.mask, moment.name);
}

// One netmail directory of 15,000 messages for the robot under two names,
// NETA and NETB (a link to it), so that the lists of an Init through each
// name differ in every line.
class PassLock : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    work_ = new TempDir;
    fs::create_directory(*work_ / "NETA");
    fs::create_directory_symlink("NETA", *work_ / "NETB");
    writeMessages();
    for (const char* name : {"NETA", "NETB"}) {
      std::string& list = name[3] == 'A' ? listA_ : listB_;
      for (int number = messages; number >= 1; --number) list += std::string(name) + "\\" + std::to_string(number) + ".msg\r\n";
    }
  }
  static void TearDownTestSuite() { delete work_; }

  static void writeMessages() {
    for (int number = 1; number <= messages; ++number) {
      writeMessageFile(*work_ / "NETA" / (std::to_string(number) + ".msg"), "VORN");
    }
  }

  static std::string list() {
    const fs::path path = *work_ / "DV.$$$";
    return fs::exists(path) ? readFileBytes(path) : "<none>";
  }

  static TempDir* work_;
  static std::string listA_;
  static std::string listB_;
};

TempDir* PassLock::work_ = nullptr;
std::string PassLock::listA_;
std::string PassLock::listB_;

TEST_F(PassLock, TwoInitsAtOnceLeaveTheWholeListOfOne) {
  for (int round = 0; round < 24; ++round) {
    const Moment& moment = moments[round % momentCount];
    SCOPED_TRACE("round " + std::to_string(round) + ", the second " + moment.what);
    std::optional<FileEvent> event = watchFor(moment, work_->path());
    StartedRun first({"Init", "NETA"}, work_->path());
    if (event) {
      ASSERT_TRUE(event->wait());
    }
    StartedRun second({"Init", "NETB"}, work_->path());
    EXPECT_EQ(first.finish().output, initSome());
    EXPECT_EQ(second.finish().output, initSome());
    const std::string written = list();
    EXPECT_TRUE(written == listA_ || written == listB_) << written.size() << " bytes, not one whole list";
  }
}

TEST_F(PassLock, ATweekDuringAnInitReadsTheWholeOldOrNewList) {
  writeFileBytes(*work_ / "DV.$$$", listB_);
  for (int round = 0; round < 24; ++round) {
    const Moment& moment = moments[round % momentCount];
    SCOPED_TRACE("round " + std::to_string(round) + ", Tweek " + moment.what);
    const bool throughA = round % 2 == 0;
    std::optional<FileEvent> event = watchFor(moment, work_->path());
    StartedRun init({"Init", throughA ? "NETA" : "NETB"}, work_->path());
    if (event) {
      ASSERT_TRUE(event->wait());
    }
    StartedRun tweek({"Tweek"}, work_->path());
    EXPECT_EQ(init.finish().output, initSome());
    const RunResult tweeked = tweek.finish();
    EXPECT_EQ(tweeked.output, listDone('T')) << "a part of a list was read";
    EXPECT_EQ(list(), throughA ? listA_ : listB_);
  }
}

TEST_F(PassLock, AKDuringAnInitReadsTheWholeOldOrNewList) {
  for (const Moment& moment : moments) {
    SCOPED_TRACE(std::string("K ") + moment.what);
    writeFileBytes(*work_ / "DV.$$$", listB_);
    std::optional<FileEvent> event = watchFor(moment, work_->path());
    StartedRun init({"Init", "NETA"}, work_->path());
    if (event) {
      ASSERT_TRUE(event->wait());
    }
    StartedRun kill({"K"}, work_->path());
    const RunResult initRun = init.finish();
    const RunResult killRun = kill.finish();
    EXPECT_EQ(killRun.output, listDone('K')) << "a part of a list was read";
    EXPECT_TRUE(fs::is_empty(*work_ / "NETA")) << "every message of either list deleted";
    if (initRun.output == initNone()) {
      EXPECT_EQ(list(), "NONE\r\n") << "K first: Init found nothing left";
    } else {
      EXPECT_EQ(initRun.output, initSome());
      EXPECT_EQ(list(), "<none>") << "Init first: K deleted its list";
    }
    writeMessages();
  }
}

const fs::path lockFileIn(const fs::path& work) { return work / passLockName; }

// Whether the kernel lists a process waiting for a flock on the file.
bool someoneWaitsToLock(const fs::path& file) {
  struct stat status {};
  if (stat(file.c_str(), &status) != 0) return false;
  const std::string inode = ":" + std::to_string(status.st_ino) + " ";
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    if (line.find(" -> FLOCK ") != std::string::npos && line.find(inode) != std::string::npos) return true;
  }
  return false;
}

// A pass waits while another holds the lock; the usage text does not. The
// lock is the runner's own file, the only one a pass adds beside DV.$$$.
TEST(PassLockHeld, APassWaitsForTheHolderAndTheUsageRunDoesNot) {
  TempDir work;
  const int held = open(lockFileIn(work.path()).c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  const RunResult usage = StartedRun({}, work.path()).finish();  // one that waited would meet its alarm
  EXPECT_EQ(usage.exitCode, 0);
  StartedRun tweek({"Tweek"}, work.path());
  // Until the kernel has it among the lock's waiters; one that does not
  // wait ends instead (and one stuck elsewhere, at its alarm).
  while (!someoneWaitsToLock(lockFileIn(work.path())) && !tweek.finished()) poll(nullptr, 0, 1);
  EXPECT_FALSE(tweek.finished()) << "the pass did not wait";
  flock(held, LOCK_UN);
  const RunResult run = tweek.finish();
  EXPECT_EQ(run.output, afterBanner({"You must run Dravolk Init First!", "Exiting errorlevel 0"}));
  close(held);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(work.path())) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{passLockName});
}

// Another user who may read the working directory (0755, as a sysop makes
// it) holds a lock on the directory itself: no pass waits for her. The
// lock file she cannot open at all.
TEST(PassLockHeld, NoOtherUserCanMakeAPassWait) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir work;
  ASSERT_EQ(chmod(work.path().c_str(), 0755), 0);
  ASSERT_EQ(StartedRun({"Tweek"}, work.path()).finish().exitCode, 0);  // makes the lock file
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    close(ready[0]);
    char answer = 'n';
    if (setgid(65534) == 0 && setuid(65534) == 0) {
      const int directory = open(work.path().c_str(), O_RDONLY | O_DIRECTORY);
      const bool lockFileRefused = open(lockFileIn(work.path()).c_str(), O_RDONLY) < 0 && errno == EACCES;
      if (directory >= 0 && flock(directory, LOCK_EX) == 0 && lockFileRefused) answer = 'y';
    }
    (void)!write(ready[1], &answer, 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  close(ready[0]);
  EXPECT_EQ(answer, 'y') << "the other user could not lock the directory, or could open the lock file";

  // A pass that waited for her would be ended by its alarm.
  const RunResult run = StartedRun({"Tweek"}, work.path()).finish();
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(run.exitCode, 0) << "the pass waited for another user's lock";
  EXPECT_EQ(run.output, afterBanner({"You must run Dravolk Init First!", "Exiting errorlevel 0"}));
}

// A lock file that is not the runner's own plain file, one name, 0600, is
// refused at once with 75, before anything is read (Init after its first
// line): another user could hold it, or it is no file at all. Nothing
// waits, nothing is touched.
TEST(PassLockHeld, ALockFileThatIsNotTheRunnersOwnIsRefused) {
  struct Case {
    const char* what;
    bool needsRoot;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Case> cases = {
      {"a FIFO", false, [](const fs::path& lock) { ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0); }},
      {"a link to a file", false,
       [](const fs::path& lock) {
         writeFileBytes(lock.parent_path() / "elsewhere", "");
         fs::create_symlink("elsewhere", lock);
       }},
      {"a file others may read", false,
       [](const fs::path& lock) {
         writeFileBytes(lock, "");
         fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
       }},
      {"a file with a second name", false,
       [](const fs::path& lock) {
         writeFileBytes(lock, "");
         fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write);
         fs::create_hard_link(lock, lock.parent_path() / "second");
       }},
      {"another user's file", true,
       [](const fs::path& lock) {
         writeFileBytes(lock, "");
         fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write);
         ASSERT_EQ(chown(lock.c_str(), 65534, 65534), 0);
       }},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    if (each.needsRoot && geteuid() != 0) continue;
    TempDir work;
    const std::string list = "NET\\1.msg\r\n";
    fs::create_directory(work / "NET");
    writeMessageFile(work / "NET" / "1.msg", "VORN", 4);
    writeFileBytes(work / "DV.$$$", list);
    const std::string message = readFileBytes(work / "NET" / "1.msg");
    each.make(lockFileIn(work.path()));
    for (const std::vector<std::string>& pass :
         std::vector<std::vector<std::string>>{{"Tweek"}, {"K"}, {"Init", "NET"}}) {
      const RunResult run = StartedRun(pass, work.path()).finish();
      EXPECT_EQ(run.exitCode, 255) << pass[0];
      const std::string first = pass[0] == "Init" ? consoleLines({"Scanning Netmail Directory.........."}) : "";
      EXPECT_EQ(run.output, bannerBytes() + first + trapLines(75)) << pass[0];
    }
    EXPECT_EQ(readFileBytes(work / "DV.$$$"), list);
    EXPECT_EQ(readFileBytes(work / "NET" / "1.msg"), message);
  }
}

}  // namespace
}  // namespace dravolk::testing
