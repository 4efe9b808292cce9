// The host's replaced file (platform/replaced_file.h) on the real disk, the
// same cases on Linux and on Windows: read whole, replaced whole, and
// refused where it is no file of its own. The Linux refusals of links and
// of directories others may change are run through dravolk-unsent by
// tests/shell/dravolk_unsent.sh, its failing calls by unsent_fault_test.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/replaced_file.h"
#include "support/program_run.h"

namespace dravolk {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string pathOf(const fs::path& path) { return path.string(); }

TEST(ReplacedFilePath, SplitsAtTheLastSeparatorAndRefusesWhatNamesNoFile) {
  struct Case {
    const char* path;
    const char* separators;
    bool names;
    const char* directory;
    const char* name;
  };
  const std::string longest(255 - replacementSuffix.size(), 'r');
  const std::string tooLong = longest + "r";
  const Case cases[] = {
      {"REC", "/", true, "", "REC"},
      {"work/released", "/", true, "work/", "released"},
      {"/var/lib/dravolk/released", "/", true, "/var/lib/dravolk/", "released"},
      {"C:\\FD\\WORK/released", "\\/", true, "C:\\FD\\WORK/", "released"},
      {"C:\\FD\\released", "\\/", true, "C:\\FD\\", "released"},
      // A backslash is part of a Linux name.
      {"FD\\released", "/", true, "", "FD\\released"},
      {longest.c_str(), "/", true, "", longest.c_str()},
      {"", "/", false, "", ""},
      {"work/", "/", false, "work/", ""},
      {".", "/", false, "", "."},
      {"work/..", "/", false, "work/", ".."},
      {"C:\\FD\\", "\\/", false, "C:\\FD\\", ""},
      {tooLong.c_str(), "/", false, "", tooLong.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string directory = "stale";
    std::string name = "stale";
    EXPECT_EQ(splitReplacedPath(c.path, c.separators, directory, name), c.names);
    EXPECT_EQ(directory, c.directory);
    EXPECT_EQ(name, c.name);
  }
}

TEST(ReplacedFile, NoneThereReadsAsNoneThenEachReplacementIsReadWhole) {
  TempDir scratch;
  ReplacedFile file;
  ASSERT_FALSE(file.open(pathOf(scratch / "released")).failed());
  std::string bytes = "stale";
  bool exists = true;
  ASSERT_FALSE(file.read(bytes, exists, 100).failed());
  EXPECT_FALSE(exists);
  EXPECT_EQ(bytes, "");
  EXPECT_FALSE(fs::exists(scratch / "released")) << "a read made the file";

  // Longer, then shorter: nothing of the longer one may stay behind.
  for (const std::string& contents : {std::string("a longer record\0with a NUL", 26), std::string("short")}) {
    SCOPED_TRACE(contents.size());
    ASSERT_FALSE(file.replace(contents).failed());
    EXPECT_EQ(testing::readFileBytes(scratch / "released"), contents);
    EXPECT_FALSE(fs::exists(scratch / "released.new"));
    ASSERT_FALSE(file.read(bytes, exists, 100).failed());
    EXPECT_TRUE(exists);
    EXPECT_EQ(bytes, contents);
  }
  // An empty record is a file too.
  ASSERT_FALSE(file.replace("").failed());
  ASSERT_FALSE(file.read(bytes, exists, 100).failed());
  EXPECT_TRUE(exists);
  EXPECT_EQ(bytes, "");
}

TEST(ReplacedFile, AReplacementLeftByARunCutShortIsReplacedAndTheFileKept) {
  TempDir scratch;
  testing::writeFileBytes(scratch / "released", "the old one");
  testing::writeFileBytes(scratch / "released.new", "half of a new o");
  ReplacedFile file;
  ASSERT_FALSE(file.open(pathOf(scratch / "released")).failed());
  std::string bytes;
  bool exists = false;
  ASSERT_FALSE(file.read(bytes, exists, 100).failed());
  EXPECT_EQ(bytes, "the old one");
  ASSERT_FALSE(file.replace("the new one").failed());
  EXPECT_EQ(testing::readFileBytes(scratch / "released"), "the new one");
  EXPECT_FALSE(fs::exists(scratch / "released.new"));
}

// Held by its directory: a relative path holds from where it was opened.
TEST(ReplacedFile, ARelativePathIsTheWorkingDirectorysAndIsHeldOnceOpened) {
  TempDir scratch;
  fs::create_directory(scratch / "work");
  const fs::path before = fs::current_path();
  fs::current_path(scratch.path());
  ReplacedFile file;
  const ReplacedFileStatus opened = file.open("work/released");
  fs::current_path(before);
  ASSERT_FALSE(opened.failed());
  ASSERT_FALSE(file.replace("kept").failed());
  EXPECT_EQ(testing::readFileBytes(scratch / "work" / "released"), "kept");
}

TEST(ReplacedFile, ReadsNoMoreThanOneBytePastItsLimit) {
  TempDir scratch;
  const std::string big(200000, 'x');
  testing::writeFileBytes(scratch / "released", big);
  ReplacedFile file;
  ASSERT_FALSE(file.open(pathOf(scratch / "released")).failed());
  for (const std::size_t limit : {std::size_t{0}, std::size_t{10}, std::size_t{199999}, std::size_t{300000}}) {
    SCOPED_TRACE(limit);
    std::string bytes;
    bool exists = false;
    ASSERT_FALSE(file.read(bytes, exists, limit).failed());
    EXPECT_GT(bytes.size(), std::min(limit, big.size() - 1));
    EXPECT_LE(bytes.size(), std::min(limit + 1, big.size()));
    EXPECT_EQ(bytes, big.substr(0, bytes.size()));
  }
}

TEST(ReplacedFile, WhatIsNoFileOfItsOwnIsRefusedAndLeftAsItIs) {
  TempDir scratch;
  fs::create_directory(scratch / "work");
  testing::writeFileBytes(scratch / "work" / "linked", "one file");
  fs::create_hard_link(scratch / "work" / "linked", scratch / "work" / "second name");
  testing::writeFileBytes(scratch / "plain", "a file");
  struct Case {
    const char* name;
    fs::path path;
    bool atOpen;  // refused when the directory is opened, else at the read
    ErrorKind kind;
    FileRefusal refusal;
  };
  const Case cases[] = {
      {"a file with a second name", scratch / "work" / "linked", false, ErrorKind::accessDenied,
       FileRefusal::hardLinked},
      {"a directory", scratch / "work", false, ErrorKind::accessDenied, FileRefusal::notRegular},
      {"below a file", scratch / "plain" / "released", true, ErrorKind::pathNotFound, FileRefusal::notADirectory},
      {"below a directory that is not there", scratch / "none" / "released", true, ErrorKind::fileNotFound,
       FileRefusal::none},
      {"a path without a last part", scratch / "work" / "", true, ErrorKind::pathNotFound, FileRefusal::noName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplacedFile file;
    ReplacedFileStatus answer = file.open(pathOf(c.path));
    if (!c.atOpen) {
      ASSERT_FALSE(answer.failed());
      std::string bytes;
      bool exists = false;
      answer = file.read(bytes, exists, 100);
    }
#ifdef _WIN32
    // Windows opens no directory as a file, and tells the two errors of a
    // path on its own.
    if (c.refusal == FileRefusal::notRegular) {
      EXPECT_EQ(answer.kind, ErrorKind::accessDenied);
      continue;
    }
    if (c.kind == ErrorKind::fileNotFound) {
      EXPECT_TRUE(answer.kind == ErrorKind::fileNotFound || answer.kind == ErrorKind::pathNotFound);
      continue;
    }
#else
    // Linux tells a file on the way as a missing directory.
    if (c.refusal == FileRefusal::notADirectory) {
      EXPECT_EQ(answer.kind, ErrorKind::pathNotFound);
      EXPECT_EQ(answer.refusal, FileRefusal::none);
      continue;
    }
#endif
    EXPECT_EQ(answer.kind, c.kind);
    EXPECT_EQ(answer.refusal, c.refusal);
  }
  EXPECT_EQ(testing::readFileBytes(scratch / "work" / "linked"), "one file");
  EXPECT_EQ(testing::readFileBytes(scratch / "plain"), "a file");
  EXPECT_FALSE(fs::exists(scratch / "work" / "linked.new"));
}

}  // namespace
}  // namespace dravolk
