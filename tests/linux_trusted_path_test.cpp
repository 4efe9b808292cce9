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
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/linux_file_system.h"
#include "support/child_process.h"
#include "support/named_calls.h"
#include "support/netmail_files.h"
#include "support/program_run.h"
#include "support/sanitizers.h"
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
    bool groupHoldsOnlyOwner;
    bool onTheWay;
    bool actedIn;
  };
  const Case cases[] = {
      {0, 0755, false, true, true},       {runner, 0700, false, true, true},   {other, 0755, false, false, false},
      {0, 0775, false, false, false},     {0, 0757, false, false, false},      {runner, 0770, false, false, false},
      {0, 01777, false, true, false},     {runner, 01770, false, true, false}, {other, 01777, false, false, false},
      {0, 02755, false, true, true},  // set-group-id alone writes nothing
      // A group that holds no one but the owner writes as the owner does.
      {0, 0775, true, true, true},        {runner, 02770, true, true, true},   {runner, 01775, true, true, true},
      {0, 0777, true, false, false},      {other, 0775, true, false, false},   {0, 01777, true, true, false},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE("owner " + std::to_string(each.owner) + ", mode " + std::to_string(each.mode) +
                 (each.groupHoldsOnlyOwner ? ", group of the owner alone" : ""));
    const DirectoryFacts facts{each.owner, static_cast<mode_t>(S_IFDIR | each.mode), each.groupHoldsOnlyOwner};
    EXPECT_EQ(passesOnTheWay(facts, runner), each.onTheWay);
    EXPECT_EQ(passesActedIn(facts, runner), each.actedIn);
  }
  EXPECT_TRUE(linkMayBeFollowed(0, runner));
  EXPECT_TRUE(linkMayBeFollowed(runner, runner));
  EXPECT_FALSE(linkMayBeFollowed(other, runner));
}

// A group holds only its owner when the owner is its one member, by
// primary group or by the member list; the owner here is `runner`.
TEST(TrustRule, AGroupHoldsOnlyItsOwnerWhenTheOwnerIsItsOneMember) {
  struct Case {
    const char* what;
    GroupMembers group;
    bool holdsOnlyOwner;
  };
  const std::optional<std::uint32_t> unknownName;
  const Case cases[] = {
      {"the owner's primary group", {true, {runner}, {}}, true},
      {"listing the owner", {true, {}, {runner}}, true},
      {"both", {true, {runner}, {runner}}, true},
      {"listing the owner twice", {true, {}, {runner, runner}}, true},
      {"another user's primary group too", {true, {runner, other}, {}}, false},
      {"another user's primary group, listing the owner", {true, {other}, {runner}}, false},
      {"listing another user", {true, {runner}, {runner, other}}, false},
      {"listing a name no user has", {true, {runner}, {unknownName}}, false},
      {"root's group listing the owner", {true, {0}, {runner}}, false},
      {"no member at all", {true, {}, {}}, false},
      {"not in the database", {false, {runner}, {}}, false},
  };
  for (const Case& each : cases) {
    EXPECT_EQ(groupHoldsOnlyOwner(each.group, runner), each.holdsOnlyOwner) << each.what;
  }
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

// A directory its group may write gets the group of `other`, which holds
// another user or is unknown here; the group rule's own cases are those
// of GroupSharedTree.
gid_t groupOf(uid_t owner, mode_t mode) { return (mode & S_IWGRP) != 0 ? other : owner; }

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
  ASSERT_EQ(chown(net.c_str(), each.netOwner, groupOf(each.netOwner, each.netMode)), 0);
  ASSERT_EQ(chmod(net.c_str(), each.netMode), 0);
  ASSERT_EQ(chown(way.c_str(), each.wayOwner, groupOf(each.wayOwner, each.wayMode)), 0);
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
  // runner too.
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

// The user and group databases of the group cases: ftn's group holds ftn
// alone; the others hold someone else, or no one, or are not known.
constexpr uid_t ftn = 4242;
constexpr uid_t tosser = 4243;
constexpr gid_t ftnGroup = 4242;      // ftn's primary group, no list
constexpr gid_t listsFtn = 4245;      // nobody's primary group, lists ftn
constexpr gid_t listsFtnTwice = 4247;
constexpr gid_t shared = 4246;        // lists ftn and tosser
constexpr gid_t mailersGroup = 4250;  // another user's primary group
constexpr gid_t empty = 4251;         // no member
constexpr gid_t ghosts = 4248;        // lists ftn and a name no user has
constexpr gid_t crowd = 4252;         // lists ftn more often than a first buffer holds
constexpr gid_t unknownGroup = 4999;
const char* const usersFile =
    "root:x:0:0:root:/root:/bin/sh\n"
    "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
    "ftn:x:4242:4242:FidoNet:/var/spool/ftn:/usr/sbin/nologin\n"
    "tosser:x:4243:4243::/nonexistent:/usr/sbin/nologin\n"
    "mailer:x:4244:4250::/nonexistent:/usr/sbin/nologin\n";
std::string crowdLine() {
  std::string line = "crowd:x:4252:ftn";
  for (int i = 0; i < 2000; ++i) line += ",ftn";
  return line + "\n";
}
const std::string groupsFile =
    crowdLine() +
    "root:x:0:\n"
    "nogroup:x:65534:\n"
    "ftn:x:4242:\n"
    "tosser:x:4243:\n"
    "listsftn:x:4245:ftn\n"
    "shared:x:4246:ftn,tosser\n"
    "twice:x:4247:ftn,ftn\n"
    "ghosts:x:4248:ftn,ghost\n"
    "spool:x:4250:\n"
    "empty:x:4251:\n";

// Runs `body` in a child that sees `users` and `groups` as /etc/passwd and
// /etc/group (bound over them in a mount namespace of its own, so that the
// host's stay as they are), and nsswitch.conf where the scratch directory
// has one, as `runner`. What the body prints, or why it could not run.
std::string withDatabases(const ScratchDirectory& scratch, uid_t runner, const std::function<std::string()>& body) {
  const fs::path users = scratch / "passwd";
  const fs::path groups = scratch / "group";
  const fs::path sources = scratch / "nsswitch.conf";
  if (!fs::exists(users)) writeFileBytes(users, usersFile);
  if (!fs::exists(groups)) writeFileBytes(groups, groupsFile);
  return runInChild([&] {
    std::string verdict;
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(users.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
        mount(groups.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0 ||
        (fs::exists(sources) && mount(sources.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0)) {
      verdict = "no mount namespace";
    } else if (runner != 0 && (setgid(runner) != 0 || setuid(runner) != 0)) {
      verdict = "cannot become the runner";
    } else {
      alarm(60);  // a look-up that never ends fails the case
      verdict = body();
    }
    std::printf("%s", verdict.c_str());
    std::fflush(stdout);
  }).output;
}

// scratch (root's, 0755) / WAY / NET / 1.msg, WAY root's; ftn runs, or root.
TEST(GroupSharedTree, AGroupWritableDirectoryPassesWhereItsGroupHoldsOnlyTheOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give directories to other users and groups";
  struct Case {
    const char* what;
    uid_t runner;
    gid_t wayGroup;
    mode_t wayMode;
    uid_t netOwner;
    gid_t netGroup;
    mode_t netMode;
    bool passes;
  };
  const Case cases[] = {
      {"ftn:ftn 0775, ftn's group alone", ftn, 0, 0755, ftn, ftnGroup, 0775, true},
      {"a group that lists ftn alone", ftn, 0, 0755, ftn, listsFtn, 0770, true},
      {"a group that lists ftn twice", ftn, 0, 0755, ftn, listsFtnTwice, 0775, true},
      {"a group whose entry outgrows a first buffer", ftn, 0, 0755, ftn, crowd, 0775, true},
      {"set-group-id, ftn's group", ftn, 0, 0755, ftn, ftnGroup, 02775, true},
      {"sticky, ftn's group", ftn, 0, 0755, ftn, ftnGroup, 01775, true},
      {"a way of root's group alone, 0775", ftn, 0, 0775, ftn, ftnGroup, 0755, true},
      {"root's NET of root's group alone, as root", 0, 0, 0755, 0, 0, 0775, true},
      {"a group with another member", ftn, 0, 0755, ftn, shared, 0775, false},
      {"another user's primary group", ftn, 0, 0755, ftn, mailersGroup, 0775, false},
      {"a group with no member", ftn, 0, 0755, ftn, empty, 0775, false},
      {"a group listing a name no user has", ftn, 0, 0755, ftn, ghosts, 0775, false},
      {"a group not in the database", ftn, 0, 0755, ftn, unknownGroup, 0775, false},
      {"ftn's group, all may write", ftn, 0, 0755, ftn, ftnGroup, 0777, false},
      {"a way of root's, ftn's group", ftn, ftnGroup, 0775, ftn, ftnGroup, 0755, false},
      {"ftn's NET of ftn's group, as root", 0, 0, 0755, ftn, ftnGroup, 0775, false},
      {"root's NET of ftn's group, as root", 0, 0, 0755, 0, ftnGroup, 0775, false},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    ScratchDirectory scratch("dravolk-trust", true);
    const fs::path way = scratch / "way";
    fs::create_directories(way / "net");
    writeMessageFile(way / "net" / "1.msg", "VORN");
    ASSERT_EQ(chown((way / "net").c_str(), each.netOwner, each.netGroup), 0);
    ASSERT_EQ(chmod((way / "net").c_str(), each.netMode), 0);
    ASSERT_EQ(chown(way.c_str(), 0, each.wayGroup), 0);
    ASSERT_EQ(chmod(way.c_str(), each.wayMode), 0);
    const std::string verdict = withDatabases(scratch, each.runner, [&] { return verdictOf(scratch); });
    if (verdict == "no mount namespace") GTEST_SKIP() << "no mount namespace here to give the child its own databases";
    EXPECT_EQ(verdict, each.passes ? "passes" : "refused");
  }
}

// A user database that breaks off part way (here out of memory, on a line
// past ftn's) may leave out a user whose primary group a directory has: no
// group counts as held by its owner alone then.
TEST(GroupSharedTree, AUserDatabaseCutShortLetsNoGroupPass) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give directories to other users and groups";
  if (dravolk::testing::addressSanitizer) {
    GTEST_SKIP() << "the sanitizer's shadow memory needs terabytes of address space, and the case limits it";
  }
  ScratchDirectory scratch("dravolk-trust", true);
  const fs::path net = scratch / "way" / "net";
  fs::create_directories(net);
  writeMessageFile(net / "1.msg", "VORN");
  ASSERT_EQ(chown(net.c_str(), ftn, listsFtn), 0);
  ASSERT_EQ(chmod(net.c_str(), 0770), 0);
  writeFileBytes(scratch / "passwd", std::string(usersFile) + "huge:x:4260:4245:" + std::string(8 << 20, 'h') +
                                         ":/nonexistent:/usr/sbin/nologin\n");
  writeFileBytes(scratch / "nsswitch.conf", "passwd: files\ngroup: files\n");  // no other source to go on to
  const std::string verdict = withDatabases(scratch, ftn, [&] {
    long pages = 0;
    if (FILE* sizes = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(sizes, "%ld", &pages) != 1) pages = 0;
      std::fclose(sizes);
    }
    if (pages == 0) return std::string("no statm");
    // Room for the run, not for the long line.
    const rlimit room{static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (4u << 20),
                      RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &room) != 0) return std::string("no limit");
    return verdictOf(scratch);
  });
  if (verdict == "no mount namespace") GTEST_SKIP() << "no mount namespace here to give the child its own databases";
  EXPECT_EQ(verdict, "refused");
}

// The built program as ftn, over a spool of ftn's group alone and over one
// its group shares with the tosser: Init lists the first and refuses the
// second with 75.
TEST(GroupSharedTree, InitActsInASpoolOfItsOwnersGroupAndRefusesASharedOne) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give directories to other users and groups";
  ScratchDirectory scratch("dravolk-trust", true);
  const fs::path work = scratch / "work";
  for (const auto& [name, group] : {std::pair{"SPOOL", ftnGroup}, std::pair{"SHARED", shared}}) {
    fs::create_directories(work / name);
    writeMessageFile(work / name / "3.msg", "VORN");
    ASSERT_EQ(chown((work / name).c_str(), ftn, group), 0);
    ASSERT_EQ(chmod((work / name).c_str(), 0775), 0);
  }
  ASSERT_EQ(chown(work.c_str(), ftn, ftnGroup), 0);
  ASSERT_EQ(chmod(work.c_str(), 0700), 0);
  // The tree may be out of ftn's reach (a clone in /root): the program
  // itself runs from a copy in the scratch directory, root's and open to all.
  std::string program;
  if (const std::vector<std::string> command = dravolkCommand(); command.size() == 1) {
    program = (scratch / "dravolk").string();
    fs::copy_file(command.front(), program);
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  }
  const std::string outputs = withDatabases(scratch, ftn, [&] {
    if (!program.empty()) setenv("DRAVOLK_TEST_PROGRAM", program.c_str(), 1);
    if (access(dravolkCommand().back().c_str(), X_OK) != 0) return std::string("the program is out of ftn's reach");
    return StartedRun({"Init", "SPOOL"}, work).finish().output + "|" + StartedRun({"Init", "SHARED"}, work).finish().output;
  });
  if (outputs == "no mount namespace") GTEST_SKIP() << "no mount namespace here to give the child its own databases";
  if (outputs == "the program is out of ftn's reach") GTEST_SKIP() << outputs;
  const std::string scanning = consoleLines({"Scanning Netmail Directory.........."});
  EXPECT_EQ(outputs, bannerBytes() + scanning +
                         consoleLines({" 1  Netmail Messages Processed", " 1  Vorn Messages Processed",
                                       "Exiting with Errorlevel 1"}) +
                         "|" + bannerBytes() + scanning + trapLines(75));
  EXPECT_EQ(readFileBytes(work / "DV.$$$"), "SPOOL\\3.msg\r\n");
}

// The databases are read once per run: a member added to ftn's group
// during a run is seen by the next run, not by the rest of this one.
TEST(GroupSharedTree, TheDatabasesAreReadOncePerRun) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give directories to other users and groups";
  ScratchDirectory scratch("dravolk-trust", true);
  for (const char* name : {"one", "two"}) {
    fs::create_directories(scratch / name);
    writeMessageFile(scratch / name / "1.msg", "VORN");
    ASSERT_EQ(chown((scratch / name).c_str(), ftn, ftnGroup), 0);
    ASSERT_EQ(chmod((scratch / name).c_str(), 0775), 0);
  }
  writeFileBytes(scratch / "group", groupsFile);
  ASSERT_EQ(chown((scratch / "group").c_str(), ftn, ftnGroup), 0);  // for the run as ftn to change
  const std::string verdicts = withDatabases(scratch, ftn, [&] {
    const auto look = [&](LinuxFileSystem& run, const char* name) {
      bool found = false;
      const ErrorKind kind = dravolk::testing::lookUpFile(run, scratch.name({name, "1.MSG"}), found);
      return kind == ErrorKind::none && found ? 'p' : kind == ErrorKind::untrusted ? 'r' : '?';
    };
    LinuxFileSystem first(parseDriveRoots(""));
    std::string seen(1, look(first, "ONE"));
    std::string joined = groupsFile;
    joined.replace(joined.find("ftn:x:4242:\n"), 12, "ftn:x:4242:tosser\n");
    std::ofstream(scratch / "group", std::ios::trunc) << joined;  // in place: the bound file
    seen += look(first, "TWO");
    LinuxFileSystem next(parseDriveRoots(""));
    seen += look(next, "TWO");
    return seen;
  });
  if (verdicts == "no mount namespace") GTEST_SKIP() << "no mount namespace here to give the child its own databases";
  EXPECT_EQ(verdicts, "ppr") << "p passes, r refused: the first run's two look-ups, then the next run's";
}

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

// A working directory reached through a parent that another user may
// write is refused before DV.$$$ is read or the lock made (Init after its
// first line). A sticky directory anyone may write passes on the way only:
// the program never acts in one.
TEST(TrustedTree, AWorkingDirectoryOthersMayWriteInIsRefusedUntouched) {
  struct Case {
    const char* what;
    mode_t parentMode;
    mode_t workMode;
  };
  const Case cases[] = {
      {"under a parent anyone may write", 0777, 0755},
      {"itself sticky, anyone may write", 0755, 01777},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    TempDir work;
    const fs::path parent = work / "shared";
    fs::create_directories(parent / "w");
    ASSERT_EQ(chmod(parent.c_str(), each.parentMode), 0);
    ASSERT_EQ(chmod((parent / "w").c_str(), each.workMode), 0);
    writeFileBytes(parent / "w" / "DV.$$$", "1.msg\r\n");
    writeMessageFile(parent / "w" / "1.msg", "VORN", 4);
    const std::string message = readFileBytes(parent / "w" / "1.msg");
    for (const char* pass : {"Tweek", "K", "R"}) {
      const RunResult run = StartedRun({pass}, parent / "w").finish();
      EXPECT_EQ(run.output, bannerBytes() + trapLines(75)) << pass;
    }
    const RunResult init = StartedRun({"Init"}, parent / "w").finish();
    EXPECT_EQ(init.exitCode, 255);
    EXPECT_EQ(init.output, bannerBytes() + consoleLines({"Scanning Netmail Directory.........."}) + trapLines(75));
    EXPECT_EQ(readFileBytes(parent / "w" / "1.msg"), message);
    EXPECT_EQ(readFileBytes(parent / "w" / "DV.$$$"), "1.msg\r\n");
    EXPECT_FALSE(fs::exists(parent / "w" / passLockName));
  }
}

// Asking whether the kernel guards hard links leaves nothing open.
TEST(HardLinkGuard, TheAnswerLeavesNoDescriptorOpen) {
  const auto openDescriptors = [] {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
  };
  const std::size_t before = openDescriptors();
  for (int i = 0; i < 3; ++i) kernelProtectsHardLinks();
  EXPECT_EQ(openDescriptors(), before);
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
