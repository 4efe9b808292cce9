// What the other tests rely on of the in-memory file system without
// showing it themselves.
#include "support/memory_file_system.h"

#include <gtest/gtest.h>

namespace dravolk::testing {
namespace {

DosName dosName(char drive, std::vector<std::string> components) { return DosName{drive, std::move(components), 0}; }

TEST(MemoryFileSystem, KeepsTheSpellingAndComparesWithoutRegardToCase) {
  MemoryFileSystem fs;
  fs.putFile("C:\\Net\\Mixed.Msg", "one");
  fs.putFile("c:\\NET\\MIXED.MSG", "two");  // the same file
  fs.setCurrentDirectory('C', "\\net");
  fs.putFile("Other.msg");  // from the current directory
  EXPECT_EQ(fs.directoryNames("C:\\NET"), (std::vector<std::string>{"MIXED.MSG", "Other.msg"}));
  EXPECT_EQ(fs.directoryNames("C:\\"), (std::vector<std::string>{"Net"}));
  ASSERT_NE(fs.file("mixed.msg"), nullptr);
  EXPECT_EQ(fs.file("mixed.msg")->bytes, "two");
  EXPECT_EQ(fs.file("C:\\NET"), nullptr);  // a directory is no file
  EXPECT_TRUE(fs.exists("C:\\NET"));
}

TEST(MemoryFileSystem, InstancesShareNothing) {
  MemoryFileSystem first;
  MemoryFileSystem second;
  first.putFile("C:\\A.MSG");
  first.setShortensNames(false);
  FileHandle handle = 0;
  ASSERT_EQ(first.openFile(dosName('C', {"A.MSG"}), OpenAccess::read, handle), ErrorKind::none);
  EXPECT_FALSE(second.exists("C:\\A.MSG"));
  EXPECT_TRUE(second.shortensNames());
  EXPECT_EQ(first.openHandleCount(), 1u);
  EXPECT_EQ(second.openHandleCount(), 0u);
  EXPECT_EQ(second.callCount(MemoryOperation::open), 0);
}

TEST(MemoryFileSystem, FailsTheCountedCallOnce) {
  MemoryFileSystem fs;
  fs.failNext(MemoryOperation::lookUp, ErrorKind::otherIo, 3);
  bool found = false;
  const DosName name = dosName('C', {"X"});
  EXPECT_EQ(fs.lookUpFile(name, found), ErrorKind::none);
  EXPECT_EQ(fs.lookUpFile(name, found), ErrorKind::none);
  EXPECT_EQ(fs.lookUpFile(name, found), ErrorKind::otherIo);
  EXPECT_EQ(fs.lookUpFile(name, found), ErrorKind::none);
  EXPECT_EQ(fs.callCount(MemoryOperation::lookUp), 4);
}

TEST(MemoryFileSystem, DriveStatesAnswerAsDosDoes) {
  MemoryFileSystem fs;
  fs.putFile("C:\\A.MSG", "abc");
  FileHandle handle = 0;
  std::vector<std::string> names;

  EXPECT_EQ(fs.queryDrive('Q'), ErrorKind::unknownUnit);
  EXPECT_EQ(fs.openFile(dosName('Q', {"A.MSG"}), OpenAccess::read, handle), ErrorKind::unknownUnit);

  fs.setDriveState('A', ErrorKind::driveNotReady);
  EXPECT_EQ(fs.queryDrive('a'), ErrorKind::driveNotReady);
  EXPECT_EQ(fs.findFiles(dosName('A', {"*.*"}), names), ErrorKind::driveNotReady);

  // A write-protected disk answers its free space and reads; it refuses writes.
  fs.setDriveState('C', ErrorKind::writeProtected);
  EXPECT_EQ(fs.queryDrive('C'), ErrorKind::none);
  ASSERT_EQ(fs.openFile(dosName('C', {"A.MSG"}), OpenAccess::readWrite, handle), ErrorKind::none);
  char buffer[3];
  std::size_t got = 0;
  EXPECT_EQ(fs.readAt(handle, 0, buffer, 3, got), ErrorKind::none);
  std::size_t put = 0;
  EXPECT_EQ(fs.writeAt(handle, 0, "xyz", 3, put), ErrorKind::writeProtected);
  EXPECT_EQ(fs.deleteFile(dosName('C', {"A.MSG"})), ErrorKind::writeProtected);
  EXPECT_EQ(fs.file("C:\\A.MSG")->bytes, "abc");
}

TEST(MemoryFileSystem, WritesOnlyWhatFitsAndOnlyThroughAWritingHandle) {
  MemoryFileSystem fs;
  fs.putFile("C:\\A.MSG", "abcd");
  fs.setFreeBytes('C', 2);
  FileHandle writing = 0;
  FileHandle reading = 0;
  ASSERT_EQ(fs.openFile(dosName('C', {"A.MSG"}), OpenAccess::write, writing), ErrorKind::none);
  ASSERT_EQ(fs.openFile(dosName('C', {"A.MSG"}), OpenAccess::read, reading), ErrorKind::none);
  std::size_t put = 0;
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
  EXPECT_EQ(fs.readAt(reading, 4, buffer, 4, got), ErrorKind::none);
  EXPECT_EQ(got, 2u);

  EXPECT_EQ(fs.openHandleCount(), 2u);
  EXPECT_EQ(fs.closeFile(writing), ErrorKind::none);
  EXPECT_EQ(fs.closeFile(writing), ErrorKind::otherIo);
  EXPECT_EQ(fs.openHandleCount(), 1u);
}

}  // namespace
}  // namespace dravolk::testing
