// Passes in one working directory take turns: each holds a lock on the
// directory for its whole run, so that two Inits at once leave the complete
// list of one of them, and a Tweek or K started during an Init reads the
// complete old list or the complete new one, never a part. The built
// program on the real file system, many times over.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/netmail_files.h"
#include "support/program_run.h"
#include "support/started_run.h"

namespace dravolk::testing {
namespace {

namespace fs = std::filesystem;

std::string afterBanner(const std::vector<std::string>& lines) { return bannerBytes() + consoleLines(lines); }

constexpr int messages = 15000;

const std::string initSome = afterBanner({"Scanning Netmail Directory..........",
                                          " " + std::to_string(messages) + "  Netmail Messages Processed",
                                          " " + std::to_string(messages) + "  Vorn Messages Processed",
                                          "Exiting with Errorlevel 1"});
const std::string initNone = afterBanner(
    {"Scanning Netmail Directory..........", "No Vorn Messages to proccess", "Exiting with errorlevel 0"});

std::string listDone(char pass) {
  return afterBanner({" " + std::to_string(messages) + (pass == 'K' ? " Messages Killed" : " Messages Proccessed"),
                      "Exiting With Errorlevel 1"});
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
    // How long an Init alone takes here: a pass started during one is
    // started towards its end, while it writes its list.
    const auto start = std::chrono::steady_clock::now();
    StartedRun({"Init", "NETA"}, work_->path()).finish();
    initTime_ = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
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

  // A moment towards the end of an Init started now.
  static std::chrono::microseconds lateInInit(std::mt19937& random) {
    const auto time = static_cast<int>(initTime_.count());
    return std::chrono::microseconds(std::uniform_int_distribution<int>(time / 2, time + time / 10)(random));
  }

  static TempDir* work_;
  static std::string listA_;
  static std::string listB_;
  static std::chrono::microseconds initTime_;
};

TempDir* PassLock::work_ = nullptr;
std::string PassLock::listA_;
std::string PassLock::listB_;
std::chrono::microseconds PassLock::initTime_;

TEST_F(PassLock, TwoInitsAtOnceLeaveTheWholeListOfOne) {
  std::mt19937 random(11);
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    StartedRun first({"Init", "NETA"}, work_->path());
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
    StartedRun second({"Init", "NETB"}, work_->path());
    EXPECT_EQ(first.finish().output, initSome);
    EXPECT_EQ(second.finish().output, initSome);
    const std::string written = list();
    EXPECT_TRUE(written == listA_ || written == listB_) << written.size() << " bytes, not one whole list";
  }
}

TEST_F(PassLock, ATweekDuringAnInitReadsTheWholeOldOrNewList) {
  std::mt19937 random(12);
  writeFileBytes(*work_ / "DV.$$$", listB_);
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool throughA = round % 2 == 0;
    StartedRun init({"Init", throughA ? "NETA" : "NETB"}, work_->path());
    std::this_thread::sleep_for(lateInInit(random));
    StartedRun tweek({"Tweek"}, work_->path());
    EXPECT_EQ(init.finish().output, initSome);
    const RunResult tweeked = tweek.finish();
    EXPECT_EQ(tweeked.output, listDone('T')) << "a part of a list was read";
    EXPECT_EQ(list(), throughA ? listA_ : listB_);
  }
}

TEST_F(PassLock, AKDuringAnInitReadsTheWholeOldOrNewList) {
  std::mt19937 random(13);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    writeFileBytes(*work_ / "DV.$$$", listB_);
    StartedRun init({"Init", "NETA"}, work_->path());
    std::this_thread::sleep_for(lateInInit(random));
    StartedRun kill({"K"}, work_->path());
    const RunResult initRun = init.finish();
    const RunResult killRun = kill.finish();
    EXPECT_EQ(killRun.output, listDone('K')) << "a part of a list was read";
    EXPECT_TRUE(fs::is_empty(*work_ / "NETA")) << "every message of either list deleted";
    if (initRun.output == initNone) {
      EXPECT_EQ(list(), "NONE\r\n") << "K first: Init found nothing left";
    } else {
      EXPECT_EQ(initRun.output, initSome);
      EXPECT_EQ(list(), "<none>") << "Init first: K deleted its list";
    }
    writeMessages();
  }
}

// A pass waits while another holds the directory; the usage text does not.
// Neither creates a file for the lock.
TEST(PassLockHeld, APassWaitsForTheHolderAndTheUsageRunDoesNot) {
  TempDir work;
  const int held = open(work.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  const RunResult usage = StartedRun({}, work.path()).finish();  // one that waited would meet its alarm
  EXPECT_EQ(usage.exitCode, 0);
  StartedRun tweek({"Tweek"}, work.path());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(tweek.finished()) << "the pass did not wait";
  flock(held, LOCK_UN);
  const RunResult run = tweek.finish();
  EXPECT_EQ(run.output, afterBanner({"You must run Dravolk Init First!", "Exiting errorlevel 0"}));
  close(held);
  EXPECT_TRUE(fs::is_empty(work.path()));
}

}  // namespace
}  // namespace dravolk::testing
