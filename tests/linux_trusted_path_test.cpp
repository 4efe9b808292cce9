// Which directories the program acts in on Linux: the rule as a table, the
// same table over real directories, and the attacks the rule and the held
// working directory stop (a parent swapped under a running pass, a
// netmail directory moved and replaced with a link, hard links where the
// kernel does not guard them). Most cases make other users' files and so
// need root; they are skipped without it.
#include "platform/linux/linux_trusted_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/linux_file_system.h"
#include "support/child_process.h"
#include "support/named_calls.h"
#include "support/netmail_files.h"
#include "support/program_run.h"
#include "support/scratch_directory.h"
#include "support/started_run.h"

namespace dravolk::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t runner = 1000;
constexpr uid_t other = 1001;

TEST(TrustRule, OwnerAndWriteBitsDecide) {
  struct Case {
    uid_t owner;
    mode_t mode;
    bool onTheWay;
    bool actedIn;
  };
  const Case cases[] = {
      {0, 0755, true, true},       {runner, 0700, true, true},   {other, 0755, false, false},
      {0, 0775, false, false},     {0, 0757, false, false},      {runner, 0770, false, false},
      {0, 01777, true, false},     {runner, 01770, true, false}, {other, 01777, false, false},
      {0, 02755, true, true},  // set-group-id alone writes nothing
  };
  for (const Case& each : cases) {
    SCOPED_TRACE("owner " + std::to_string(each.owner) + ", mode " + std::to_string(each.mode));
    const DirectoryFacts facts{each.owner, static_cast<mode_t>(S_IFDIR | each.mode)};
    EXPECT_EQ(passesOnTheWay(facts, runner), each.onTheWay);
    EXPECT_EQ(passesActedIn(facts, runner), each.actedIn);
  }
  EXPECT_TRUE(linkMayBeFollowed(0, runner));
  EXPECT_TRUE(linkMayBeFollowed(runner, runner));
  EXPECT_FALSE(linkMayBeFollowed(other, runner));
}

// scratch (root's, 0700) / WAY / NET / 1.msg, with WAY and NET made as
// each case says; the runner is root, or nobody in a child.
struct TreeCase {
  const char* what;
  uid_t wayOwner;
  mode_t wayMode;
  uid_t netOwner;
  mode_t netMode;
  // How NET is reached from WAY: the directory itself, or a link in WAY
  // (owned by linkOwner) to a directory elsewhere.
  bool throughLink = false;
  uid_t linkOwner = 0;
  mode_t elsewhereParentMode = 0755;  // the directory that holds the link's target
  bool passes = false;
};

constexpr uid_t nobody = 65534;

void makeTree(const ScratchDirectory& scratch, const TreeCase& each) {
  const fs::path way = scratch / "way";
  fs::create_directory(way);
  fs::path net = way / "net";
  if (each.throughLink) {
    const fs::path parent = scratch / "elsewhere";
    fs::create_directory(parent);
    ASSERT_EQ(chmod(parent.c_str(), each.elsewhereParentMode), 0);
    net = parent / "net";
    fs::create_directory_symlink(net, way / "net");
    ASSERT_EQ(lchown((way / "net").c_str(), each.linkOwner, each.linkOwner), 0);
  }
  fs::create_directory(net);
  writeMessageFile(net / "1.msg", "VORN");
  ASSERT_EQ(chown(net.c_str(), each.netOwner, each.netOwner), 0);
  ASSERT_EQ(chmod(net.c_str(), each.netMode), 0);
  ASSERT_EQ(chown(way.c_str(), each.wayOwner, each.wayOwner), 0);
  ASSERT_EQ(chmod(way.c_str(), each.wayMode), 0);
}

std::string verdictOf(const ScratchDirectory& scratch) {
  LinuxFileSystem fileSystem(parseDriveRoots(""));
  std::vector<std::string> names;
  const ErrorKind listing = dravolk::testing::findFiles(fileSystem, scratch.name({"WAY", "NET", "*.MSG"}), names);
  bool found = false;
  LinuxFileSystem second(parseDriveRoots(""));
  const ErrorKind lookUp = dravolk::testing::lookUpFile(second, scratch.name({"WAY", "NET", "1.MSG"}), found);
  if (listing == ErrorKind::none && lookUp == ErrorKind::none && names.size() == 1 && found) return "passes";
  if (listing == ErrorKind::untrusted && lookUp == ErrorKind::untrusted) return "refused";
  return "listing " + std::to_string(static_cast<int>(listing)) + ", look-up " +
         std::to_string(static_cast<int>(lookUp));
}

TEST(TrustedTree, EachDirectoryOnTheWayAndTheOneActedInAreJudged) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give directories to other users";
  const std::vector<TreeCase> asRoot = {
      {"all root's, 0755", 0, 0755, 0, 0755, false, 0, 0755, true},
      {"a way another user owns", other, 0755, 0, 0755, false, 0, 0755, false},
      {"a way the group may write", 0, 0775, 0, 0755, false, 0, 0755, false},
      {"a way all may write", 0, 0777, 0, 0755, false, 0, 0755, false},
      {"a sticky way, NET root's", 0, 01777, 0, 0755, false, 0, 0755, true},
      {"a sticky way, NET another user's", 0, 01777, other, 0755, false, 0, 0755, false},
      {"NET another user's", 0, 0755, other, 0755, false, 0, 0755, false},
      {"NET the group may write", 0, 0755, 0, 0775, false, 0, 0755, false},
      {"NET sticky and all may write", 0, 0755, 0, 01777, false, 0, 0755, false},
      {"a link of root's to a trusted place", 0, 0755, 0, 0755, true, 0, 0755, true},
      {"a link another user owns", 0, 0755, 0, 0755, true, other, 0755, false},
      {"a link of root's into a place all may write", 0, 0755, 0, 0755, true, 0, 0777, false},
      {"a link in a sticky way, root's", 0, 01777, 0, 0755, true, 0, 0755, true},
  };
  for (const TreeCase& each : asRoot) {
    SCOPED_TRACE(each.what);
    ScratchDirectory scratch("dravolk-trust");
    makeTree(scratch, each);
    EXPECT_EQ(verdictOf(scratch), each.passes ? "passes" : "refused");
  }

  // The runner's own directories pass as root's do; root's own do for the
  // runner too. The group rule has no exception: a group that holds no one
  // but the owner is still a group.
  const std::vector<TreeCase> asNobody = {
      {"the runner's own", nobody, 0755, nobody, 0700, false, 0, 0755, true},
      {"root's way, the runner's NET", 0, 0755, nobody, 0755, false, 0, 0755, true},
      {"the runner's NET, group-writable", nobody, 0755, nobody, 0770, false, 0, 0755, false},
      {"a link of the runner's", 0, 0755, nobody, 0755, true, nobody, 0755, true},
      {"root's NET seen by the runner", 0, 0755, 0, 0755, false, 0, 0755, true},
      {"another user's way", other, 0755, nobody, 0755, false, 0, 0755, false},
  };
  for (const TreeCase& each : asNobody) {
    SCOPED_TRACE(each.what);
    ScratchDirectory scratch("dravolk-trust", true);
    makeTree(scratch, each);
    const ChildRun run = runInChild([&] {
      const std::string verdict =
          setgid(nobody) != 0 || setuid(nobody) != 0 ? "cannot become nobody" : verdictOf(scratch);
      std::printf("%s", verdict.c_str());
      std::fflush(stdout);
    });
    EXPECT_EQ(run.output, each.passes ? "passes" : "refused");
  }
}

// A working directory reached through a parent that another user may
// write is refused before DV.$$$ is read or the lock made.
// The directories passed on the way up were judged before the one above
// them that failed: none of them may stand for a later check in the run.
// scratch / WAY (anyone may write) / MID / ONE and TWO.
TEST(TrustedTree, ARefusalAboveLeavesNoDirectoryBelowItPassed) {
  ScratchDirectory scratch;
  fs::create_directories(scratch / "way" / "mid" / "one");
  fs::create_directories(scratch / "way" / "mid" / "two");
  ASSERT_EQ(chmod((scratch / "way").c_str(), 0777), 0);
  LinuxFileSystem fileSystem(parseDriveRoots(""));
  for (const char* below : {"ONE", "TWO", "ONE"}) {
    DirectoryHandle directory = 0;
    EXPECT_EQ(fileSystem.resolveDirectory(scratch.name({"WAY", "MID", below, "1.MSG"}), directory),
              ErrorKind::untrusted)
        << below;
  }
  EXPECT_EQ(chmod((scratch / "way").c_str(), 0755), 0);
}

TEST(TrustedTree, AWorkingDirectoryUnderAWritableParentIsRefusedUntouched) {
  TempDir work;
  const fs::path parent = work / "shared";
  fs::create_directories(parent / "w");
  ASSERT_EQ(chmod(parent.c_str(), 0777), 0);
  writeFileBytes(parent / "w" / "DV.$$$", "1.msg\r\n");
  writeMessageFile(parent / "w" / "1.msg", "VORN", 4);
  const std::string message = readFileBytes(parent / "w" / "1.msg");
  for (const char* pass : {"Tweek", "K", "R"}) {
    const RunResult run = StartedRun({pass}, parent / "w").finish();
    EXPECT_EQ(run.output, bannerBytes() + trapLines(75)) << pass;
  }
  EXPECT_EQ(readFileBytes(parent / "w" / "1.msg"), message);
  EXPECT_EQ(readFileBytes(parent / "w" / "DV.$$$"), "1.msg\r\n");
  EXPECT_FALSE(fs::exists(parent / "w" / passLockName));
}

// The working directory W and another directory V swap names again and
// again (renameat2 with RENAME_EXCHANGE) while Tweeks run in W. Each run
// stays in the directory it started in: V's 1.msg, which is no message and
// is listed nowhere in V, is never written, and W's message only ever loses
// its Received bit.
TEST(HeldWorkingDirectory, ASwapOfItsNameUnderARunningPassChangesNothingElsewhere) {
  TempDir base;
  const fs::path w = base / "W";
  const fs::path v = base / "V";
  fs::create_directories(w / "NET");
  fs::create_directories(v / "NET");
  writeFileBytes(w / "DV.$$$", "NET\\1.msg\r\n");
  writeMessageFile(w / "NET" / "1.msg", "VORN", 4);
  std::string handled = readFileBytes(w / "NET" / "1.msg");
  handled[186] = static_cast<char>(handled[186] & ~4);
  writeFileBytes(v / "NET" / "1.msg", "precious!");
  if (renameat2(AT_FDCWD, w.c_str(), AT_FDCWD, v.c_str(), RENAME_EXCHANGE) != 0) {
    GTEST_SKIP() << "this file system cannot exchange names";
  }
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop) renameat2(AT_FDCWD, w.c_str(), AT_FDCWD, v.c_str(), RENAME_EXCHANGE);
  });
  int ran = 0;
  for (int round = 0; round < 60; ++round) {
    const RunResult run = StartedRun({"Tweek"}, w).finish();
    ++ran;
    if (run.exitCode != 0 && run.exitCode != 1) ADD_FAILURE() << run.output;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(ran, 60);
  // Wherever the names ended, the precious file is as it was.
  for (const fs::path& directory : {w, v}) {
    const std::string bytes = readFileBytes(directory / "NET" / "1.msg");
    if (fs::exists(directory / "DV.$$$")) {
      EXPECT_EQ(bytes, handled) << "the message's Received bit cleared and nothing else";
    } else {
      EXPECT_EQ(bytes, "precious!");
    }
  }
}

// Between Init and K, NET is moved away and a link to another area put in
// its place, by a user who may write NET's parent. That parent makes the
// run refuse from the start; K deletes nothing in either place.
TEST(TrustedTree, ANetmailDirectorySwappedForALinkAfterInitIsNeverReached) {
  TempDir work;
  const fs::path area = work / "area";
  fs::create_directories(area / "net");
  fs::create_directories(work / "private");
  writeMessageFile(area / "net" / "1.msg", "VORN");
  writeMessageFile(work / "private" / "1.msg", "VORN");
  ASSERT_EQ(chmod(area.c_str(), 0777), 0);
  EXPECT_EQ(StartedRun({"Init", "area\\net"}, work.path()).finish().output,
            bannerBytes() + consoleLines({"Scanning Netmail Directory.........."}) + trapLines(75));
  EXPECT_FALSE(fs::exists(work / "DV.$$$"));

  writeFileBytes(work / "DV.$$$", "area\\net\\1.msg\r\n");
  fs::rename(area / "net", area / "moved");
  fs::create_directory_symlink(work / "private", area / "net");
  EXPECT_EQ(StartedRun({"K"}, work.path()).finish().output, bannerBytes() + trapLines(75));
  EXPECT_TRUE(fs::exists(work / "private" / "1.msg"));
  EXPECT_TRUE(fs::exists(area / "moved" / "1.msg"));
  EXPECT_TRUE(fs::exists(work / "DV.$$$"));
}

}  // namespace
}  // namespace dravolk::testing
