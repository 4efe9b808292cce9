// What the other tests rely on of the in-memory file system without
// showing it themselves.
#include "support/memory_file_system.h"

#include <gtest/gtest.h>

#include "support/named_calls.h"

namespace dravolk::testing {
namespace {

// The components run from the root down without the root or any backslash, and the last one is the
// file name or a pattern, so C:\WAY\NET\1.MSG is given as {"WAY", "NET", "1.MSG"}.
DosName dosName(char drive, std::vector<std::string> components) { return DosName{drive, std::move(components), 0}; }

TEST(MemoryFileSystem, KeepsTheSpellingAndComparesWithoutRegardToCase) {
  MemoryFileSystem fs;
  fs.putFile("C:\\Net\\Mixed.Msg", "one");
  fs.putFile("c:\\NET\\MIXED.MSG", "two");  // the same file
  fs.setCurrentDirectory('C', "\\net");
  fs.putFile("Other.msg");  // from the current directory
  // The second put replaced the first file rather than adding one, and it took the newer spelling
  // MIXED.MSG. The directory keeps the spelling Net it was first made with, as the root's listing
  // shows next, though later paths wrote it NET and net.
  EXPECT_EQ(fs.directoryNames("C:\\NET"), (std::vector<std::string>{"MIXED.MSG", "Other.msg"}));
  EXPECT_EQ(fs.directoryNames("C:\\"), (std::vector<std::string>{"Net"}));
  // A name with neither drive nor directory is resolved through the current directory here too, as
  // it was for putFile.
  ASSERT_NE(fs.file("mixed.msg"), nullptr);
  EXPECT_EQ(fs.file("mixed.msg")->bytes, "two");
  EXPECT_EQ(fs.file("C:\\NET"), nullptr);  // a directory is no file
  EXPECT_TRUE(fs.exists("C:\\NET"));
}

TEST(MemoryFileSystem, InstancesShareNothing) {
  MemoryFileSystem first;
  MemoryFileSystem second;
  first.putFile("C:\\A.MSG");
  first.setShortensNames(true);
  FileHandle handle = FileHandle::none;
  // The handle is left open on purpose: first must count one open file while second, asked
  // afterwards, still counts none.
  ASSERT_EQ(dravolk::testing::openFile(first, dosName('C', {"A.MSG"}), OpenAccess::read, handle), ErrorKind::none);
  EXPECT_FALSE(second.exists("C:\\A.MSG"));
  EXPECT_FALSE(second.shortensNames());
  EXPECT_EQ(first.openHandleCount(), 1u);
  EXPECT_EQ(second.openHandleCount(), 0u);
  EXPECT_EQ(second.callCount(MemoryOperation::open), 0);
}

TEST(MemoryFileSystem, FailsTheCountedCallOnce) {
  MemoryFileSystem fs;
  // The count starts at one and includes the failing call: with 3, lookups one and two succeed,
  // the third returns otherIo and the fourth succeeds again. X was never put, so these successes
  // also show that a missing file is not an error of the lookup.
  fs.failNext(MemoryOperation::lookUp, ErrorKind::otherIo, 3);
  bool found = false;
  const DosName name = dosName('C', {"X"});
  EXPECT_EQ(dravolk::testing::lookUpFile(fs, name, found), ErrorKind::none);
  EXPECT_EQ(dravolk::testing::lookUpFile(fs, name, found), ErrorKind::none);
  EXPECT_EQ(dravolk::testing::lookUpFile(fs, name, found), ErrorKind::otherIo);
  EXPECT_EQ(dravolk::testing::lookUpFile(fs, name, found), ErrorKind::none);
  // The call that was made to fail is counted like the others, so four lookups give 4.
  EXPECT_EQ(fs.callCount(MemoryOperation::lookUp), 4);
}

TEST(MemoryFileSystem, DriveStatesAnswerAsDosDoes) {
  MemoryFileSystem fs;
  fs.putFile("C:\\A.MSG", "abc");
  FileHandle handle = FileHandle::none;
  std::vector<std::string> names;

  // No state was set for Q and no file was put there, and such a drive is unknown both to a query
  // and to an open.
  EXPECT_EQ(fs.queryDrive('Q'), ErrorKind::unknownUnit);
  EXPECT_EQ(dravolk::testing::openFile(fs, dosName('Q', {"A.MSG"}), OpenAccess::read, handle), ErrorKind::unknownUnit);

  fs.setDriveState('A', ErrorKind::driveNotReady);
  // The state was set for 'A' and is asked for as 'a': drive letters compare without regard to
  // case.
  EXPECT_EQ(fs.queryDrive('a'), ErrorKind::driveNotReady);
  EXPECT_EQ(dravolk::testing::findFiles(fs, dosName('A', {"*.*"}), names), ErrorKind::driveNotReady);

  // A write-protected disk answers its free space and reads; it refuses writes.
  fs.setDriveState('C', ErrorKind::writeProtected);
  EXPECT_EQ(fs.queryDrive('C'), ErrorKind::none);
  // Opening for writing succeeds even here. The refusal comes only with the write itself, so a
  // caller must check writeAt and not rely on the open.
  ASSERT_EQ(dravolk::testing::openFile(fs, dosName('C', {"A.MSG"}), OpenAccess::readWrite, handle), ErrorKind::none);
  char buffer[3];
  std::size_t got = 0;
  EXPECT_EQ(fs.readAt(handle, 0, buffer, 3, got), ErrorKind::none);
  std::size_t put = 0;
  EXPECT_EQ(fs.writeAt(handle, 0, "xyz", 3, put), ErrorKind::writeProtected);
  EXPECT_EQ(dravolk::testing::deleteFile(fs, dosName('C', {"A.MSG"})), ErrorKind::writeProtected);
  EXPECT_EQ(fs.file("C:\\A.MSG")->bytes, "abc");
}

TEST(MemoryFileSystem, WritesOnlyWhatFitsAndOnlyThroughAWritingHandle) {
  MemoryFileSystem fs;
  fs.putFile("C:\\A.MSG", "abcd");
  // The free space is set after the file was put, so the two bytes are room beyond the four it
  // already holds.
  fs.setFreeBytes('C', 2);
  FileHandle writing = FileHandle::none;
  FileHandle reading = FileHandle::none;
  ASSERT_EQ(dravolk::testing::openFile(fs, dosName('C', {"A.MSG"}), OpenAccess::write, writing), ErrorKind::none);
  ASSERT_EQ(dravolk::testing::openFile(fs, dosName('C', {"A.MSG"}), OpenAccess::read, reading), ErrorKind::none);
  std::size_t put = 0;
  // Starting at offset 2, C and D replace old bytes and cost nothing, E and F use up the two free
  // bytes, and G finds no room. The call reports diskFull yet keeps what fitted, so put must be
  // read even on failure.
  EXPECT_EQ(fs.writeAt(writing, 2, "CDEFG", 5, put), ErrorKind::diskFull);
  EXPECT_EQ(put, 4u);  // two over old bytes, two into the free space
  EXPECT_EQ(fs.writeAt(writing, 6, "H", 1, put), ErrorKind::diskFull);
  EXPECT_EQ(put, 0u);
  EXPECT_EQ(fs.writeAt(writing, 0, "AB", 2, put), ErrorKind::none);  // rewriting needs no room
  EXPECT_EQ(fs.file("C:\\A.MSG")->bytes, "ABCDEF");

  char buffer[4];
  std::size_t got = 0;
  EXPECT_EQ(fs.readAt(writing, 0, buffer, 4, got), ErrorKind::accessDenied);
  EXPECT_EQ(fs.writeAt(reading, 0, "x", 1, put), ErrorKind::accessDenied);
  // The file is six bytes long by now, so a read of four at offset 4 gets two. A short read at the
  // end is no error; only got tells.
  EXPECT_EQ(fs.readAt(reading, 4, buffer, 4, got), ErrorKind::none);
  EXPECT_EQ(got, 2u);

  EXPECT_EQ(fs.openHandleCount(), 2u);
  EXPECT_EQ(fs.closeFile(writing), ErrorKind::none);
  // A second close of the same handle fails and leaves the count of open handles as it was.
  EXPECT_EQ(fs.closeFile(writing), ErrorKind::otherIo);
  EXPECT_EQ(fs.openHandleCount(), 1u);
}

// The trusted-directory rule as the memory file system keeps it, over the
// same cases the Linux host's table takes (links aside: DOS has none):
// C:\WAY\NET with the owners, modes and groups given, the runner 1000.
TEST(MemoryFileSystem, ActsOnlyInDirectoriesNoOtherUserCanChange) {
  constexpr std::uint32_t runner = 1000;
  constexpr std::uint32_t other = 1001;
  // Groups: the runner's alone, root's alone, and one the runner shares.
  constexpr std::uint32_t runners = 1000;
  constexpr std::uint32_t roots = 0;
  constexpr std::uint32_t shared = 2000;
  struct Case {
    const char* what;
    std::uint32_t wayOwner;
    std::uint32_t wayMode;
    std::uint32_t netOwner;
    std::uint32_t netMode;
    bool passes;
    // Rows that name no groups get the shared one, which has the other user in it, so a group
    // write bit such as that in 0775 makes them fail.
    std::uint32_t wayGroup = shared;
    std::uint32_t netGroup = shared;
  };
  // A group's write bit passes only where the group's one member is also the directory's owner:
  // runners with the runner, roots with owner 0. The sticky bit excuses a way that all may write,
  // provided NET belongs to the runner, but does not excuse NET itself, where the files lie.
  const Case cases[] = {
      {"all root's", 0, 0755, 0, 0755, true},
      {"all the runner's", runner, 0700, runner, 0700, true},
      {"a way another user owns", other, 0755, runner, 0755, false},
      {"a way the group may write", 0, 0775, runner, 0755, false},
      {"a sticky way, NET the runner's", 0, 01777, runner, 0755, true},
      {"a sticky way, NET another user's", 0, 01777, other, 0755, false},
      {"NET the group may write", runner, 0755, runner, 0770, false},
      {"NET sticky, all may write", runner, 0755, runner, 01777, false},
      {"NET of the runner's group alone", runner, 0755, runner, 0775, true, shared, runners},
      {"a way of root's group alone", 0, 0775, runner, 0755, true, roots, shared},
      {"NET of root's group, the runner's", runner, 0755, runner, 0775, false, shared, roots},
      {"NET of the runner's group alone, all may write", runner, 0755, runner, 0777, false, shared, runners},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    MemoryFileSystem fs;
    fs.setRunner(runner);
    fs.setGroupMembers(runners, {true, {runner}, {}});
    fs.setGroupMembers(roots, {true, {0}, {}});
    fs.setGroupMembers(shared, {true, {runner}, {other}});
    fs.putFile("C:\\WAY\\NET\\1.MSG", "one");
    fs.setOwnership("C:\\WAY", each.wayOwner, each.wayMode, each.wayGroup);
    fs.setOwnership("C:\\WAY\\NET", each.netOwner, each.netMode, each.netGroup);
    // Despite its name this is the result expected of every call below: none in a row that passes,
    // untrusted in the others.
    const ErrorKind refused = each.passes ? ErrorKind::none : ErrorKind::untrusted;
    std::vector<std::string> names;
    EXPECT_EQ(dravolk::testing::findFiles(fs, dosName('C', {"WAY", "NET", "*.MSG"}), names), refused);
    bool found = false;
    EXPECT_EQ(dravolk::testing::lookUpFile(fs, dosName('C', {"WAY", "NET", "1.MSG"}), found), refused);
    FileHandle handle = FileHandle::none;
    EXPECT_EQ(dravolk::testing::openFile(fs, dosName('C', {"WAY", "NET", "1.MSG"}), OpenAccess::read, handle), refused);
    if (each.passes) fs.closeFile(handle);
    // Deleting comes after the lookup and the open because it removes the file in a passing row.
    // In a refused row the file must still exist afterwards.
    EXPECT_EQ(dravolk::testing::deleteFile(fs, dosName('C', {"WAY", "NET", "1.MSG"})), refused);
    EXPECT_EQ(fs.exists("C:\\WAY\\NET\\1.MSG"), !each.passes);
    fs.setCurrentDirectory('C', "\\WAY\\NET");
    // The rule holds for the current directory as well, with no file name involved, so it no
    // longer matters that 1.MSG may be gone.
    EXPECT_EQ(fs.lockWorkingDirectory(), refused);
  }
}

}  // namespace
}  // namespace dravolk::testing
