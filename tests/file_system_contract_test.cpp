// One contract for every file system the program runs on: the same cases
// over the in-memory file system (set to behave as the hosts do) and over
// the host's own, the Linux host here and the Windows host under Wine. The
// DOS wildcard rules have their one table here too.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "control/failure.h"
#include "control/files.h"
#include "control/name_check.h"
#include "control/run_context.h"
#include "platform/dos_rules.h"
#include "support/memory_file_system.h"
#include "support/named_calls.h"
#include "support/program_run.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/windows/windows_file_system.h"
#else
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/linux_file_system.h"
#include "platform/linux/linux_trusted_path.h"
#include "support/child_process.h"
#endif

namespace dravolk {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// The wildcard rules. `everywhere`: the name can be a file on every host (no
// leading dot, which Linux hides; no byte above 127, which Windows spells in
// its code page), so the row is also run through each file system's listing.

struct WildcardRow {
  const char* pattern;
  const char* name;
  bool matches;
  bool everywhere = true;
};

const WildcardRow wildcardRows[] = {
    // '*' takes the rest of its part; what follows it there is ignored.
    {"*.MSG", "12.msg", true},
    {"*.MSG", "12.MSG", true},
    {"*.MSG", "longname12.msg", true},
    {"*.MSG", "12.msgx", false},
    {"*.MSG", "notes.msgs", false},
    {"*.MSG", "12", false},
    {"*.MS*", "9.msg", true},
    {"12.M*", "12.MSG", true},
    {"12.*", "12.MSG", true},
    {"*2.MSG", "12.msg", true},
    {"*2.MSG", "21.msg", true},
    {"1*3.MSG", "123.msg", true},
    {"1*3.MSG", "13.msg", true},
    {"1*2.MSG", "1002.MSG", true},
    {"1*2.MSG", "1003.MSG", true},
    {"A*B.MSG", "AXYZ.MSG", true},
    {"B*.MSG", "AXYZ.MSG", false},
    // A name without an extension, and a pattern without one.
    {"*", "12", true},
    {"*", "12.msg", false},
    {"*.", "12", true},
    {"*.*", "12.msg", true},
    {"*.*", "12", true},
    // A long name's extension is what follows its last dot.
    {"*.MSG", "a.b.msg", true},
    {"*.MSG", "12.MSG.BAK", false},
    {"*.BAK", "12.MSG.BAK", true},
    {"*.MSG", ".msg", true, false},
    {"A..MSG", "A.MSG", false},  // the name part "A." asks for a dot the name's part lacks
    // '?' is one character, or none once the name's part has ended.
    {"?.MSG", "1.MSG", true},
    {"?.MSG", "12.MSG", false},
    {"1?.MSG", "12.msg", true},
    {"1?.MSG", "1.msg", true},
    {"1?.MSG", "123.msg", false},
    {"?1.MSG", "1.MSG", false},
    {"A?C", "AC", false},
    {"A??", "A", true},
    {"12.M?", "12.m", true},
    {"12.M?", "12.msg", false},
    // Letters a to z without regard to case, every other byte as it is.
    {"DV.$$$", "dv.$$$", true},
    {"DV.$$$", "dv.$$", false},
    {"DV.$$$", "DV.$$", false},
    {"\xC4.MSG", "\xE4.msg", false, false},
    {"\xC4.MSG", "\xC4.msg", true, false},
};

TEST(DosWildcard, EveryRowOfTheRules) {
  for (const WildcardRow& row : wildcardRows) {
    EXPECT_EQ(matchesDosWildcard(row.pattern, row.name), row.matches) << row.pattern << " against " << row.name;
  }
}

TEST(DosRules, ShortensToEightDotThreeOrRefuses) {
  struct Row {
    const char* component;
    const char* kept;  // nullptr: DOS refuses it
  };
  const Row rows[] = {
      {"ABCDEFGHIJKL", "ABCDEFGH.IJK"}, {"NETMAILBOX", "NETMAILB.OX"}, {"ABCDEFGHI", "ABCDEFGH.I"},
      {"ABCDEFGH", "ABCDEFGH"},         {"A.MSGS", "A.MSG"},            {"A.", "A."},
      {"12.MSG", "12.MSG"},             {"ABCDEFGHIJ.MSG", nullptr},    {"", ""},
  };
  for (const Row& row : rows) {
    std::string component = row.component;
    EXPECT_EQ(shortenToEightDotThree(component), row.kept != nullptr) << row.component;
    if (row.kept != nullptr) {
      EXPECT_EQ(component, row.kept) << row.component;
    }
  }
}

TEST(DosRules, FoldsOnlyAToZ) {
  EXPECT_EQ(upperCaseAscii('a'), 'A');
  EXPECT_EQ(upperCaseAscii('z'), 'Z');
  EXPECT_EQ(upperCaseAscii('A'), 'A');
  EXPECT_EQ(upperCaseAscii('\xE4'), '\xE4');
  EXPECT_EQ(upperCaseAscii('{'), '{');
  EXPECT_TRUE(equalIgnoringCase("dv.$$$", "DV.$$$"));
  EXPECT_FALSE(equalIgnoringCase("\xE4", "\xC4"));
  EXPECT_FALSE(equalIgnoringCase("A", "AA"));
  EXPECT_TRUE(hasWildcardCharacter("A*"));
  EXPECT_TRUE(hasWildcardCharacter("?"));
  EXPECT_FALSE(hasWildcardCharacter("DV.$$$"));
  EXPECT_EQ(dosText(DosName{'D', {"FD", "NET", "12.MSG"}, 0}), "D:\\FD\\NET\\12.MSG");
}

TEST(DosRules, FindsAWildcardAtEveryPlaceOfEveryLength) {
  // The search goes a word at a time, the last word overlapping the one
  // before it: each length and place, with neighbours one off either mark.
  for (std::size_t size = 0; size <= 26; ++size) {
    const std::string plain(size, static_cast<char>('*' + 1));
    EXPECT_FALSE(hasWildcardCharacter(plain)) << size;
    EXPECT_FALSE(hasWildcardCharacter(std::string(size, static_cast<char>('?' - 1)))) << size;
    for (std::size_t at = 0; at < size; ++at) {
      for (const char mark : {'*', '?'}) {
        std::string text = plain;
        text[at] = mark;
        EXPECT_TRUE(hasWildcardCharacter(text)) << size << " " << at << " " << mark;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The file systems under the contract. Each lays files out below a root of
// its own, by paths with '/' ("NET/5.msg"), and names that root in DOS terms.

class MemoryDriver {
 public:
  MemoryDriver() { memory_.addDrive('D'); }
  static constexpr const char* label = "Memory";
  FileSystem& fileSystem() { return memory_; }
  DosName root() const { return DosName{'D', {}, 0}; }
  void putFile(const std::string& path, const std::string& bytes) { memory_.putFile(dosPath(path), bytes); }
  void makeDirectory(const std::string& path) { memory_.makeDirectory(dosPath(path)); }
  void removeDirectory(const std::string& path) { memory_.removeTree(dosPath(path)); }
  void makeReadOnly(const std::string& path) { memory_.file(dosPath(path))->readOnly = true; }
  // The other name lies outside the memory's drives, as on a host it may
  // lie anywhere on the same disk.
  void linkElsewhere(const std::string& path) { memory_.file(dosPath(path))->hasOtherName = true; }
  bool guardsHardLinks() const { return false; }
  bool makeUnreadable(const std::string& path) {
    memory_.setUnreadable(dosPath(path));
    return true;
  }
  std::string asOtherUser(const std::function<std::string()>& body) { return body(); }
  bool isFile(const std::string& path) { return memory_.file(dosPath(path)) != nullptr; }
  std::string bytesOf(const std::string& path) { return memory_.file(dosPath(path))->bytes; }

 private:
  static std::string dosPath(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return "D:\\" + path;
  }
  testing::MemoryFileSystem memory_;
};

// Files of a host driver, in a scratch directory of the real disk.
class ScratchFiles {
 public:
  void putFile(const std::string& path, const std::string& bytes) {
    fs::create_directories((directory_ / path).parent_path());
    testing::writeFileBytes(directory_ / path, bytes);
  }
  void makeDirectory(const std::string& path) { fs::create_directories(directory_ / path); }
  void removeDirectory(const std::string& path) { fs::remove_all(directory_ / path); }
  bool isFile(const std::string& path) { return fs::is_regular_file(directory_ / path); }
  std::string bytesOf(const std::string& path) { return testing::readFileBytes(directory_ / path); }
  void linkElsewhere(const std::string& path) {
    fs::create_directories(directory_ / "ELSEWHERE");
    fs::create_hard_link(directory_ / path, directory_ / "ELSEWHERE" / fs::path(path).filename());
  }

 protected:
  testing::TempDir directory_;
};

#ifdef _WIN32
class HostDriver : public ScratchFiles {
 public:
  static constexpr const char* label = "WindowsHost";
  FileSystem& fileSystem() { return host_; }
  // The scratch directory by its full path on its own drive.
  DosName root() const {
    const std::string text = fs::absolute(directory_.path()).string();
    DosName name{upperCaseAscii(text[0]), {}, 0};
    for (const auto& part : fs::path(text.substr(3))) name.components.push_back(part.string());
    return name;
  }
  void makeReadOnly(const std::string& path) {
    ASSERT_NE(SetFileAttributesA((directory_ / path).string().c_str(), FILE_ATTRIBUTE_READONLY), 0);
  }
  // Wine keeps no rights that would refuse a folder's listing.
  bool makeUnreadable(const std::string&) { return false; }
  // Anyone may link a file they can read.
  bool guardsHardLinks() const { return false; }
  std::string asOtherUser(const std::function<std::string()>& body) { return body(); }

 private:
  WindowsFileSystem host_;
};
#else
class HostDriver : public ScratchFiles {
 public:
  static constexpr const char* label = "LinuxHost";
  FileSystem& fileSystem() { return host_; }
  // The scratch directory as drive D.
  DosName root() const { return DosName{'D', {}, 0}; }
  void makeReadOnly(const std::string& path) { ASSERT_EQ(chmod((directory_ / path).c_str(), 0444), 0); }
  // fs.protected_hardlinks, the machine's: linux_hard_link_test turns it
  // off for the case this host refuses.
  bool guardsHardLinks() const { return kernelProtectsHardLinks(); }
  // Entered, never read: 0311, below a scratch directory that nobody may enter.
  bool makeUnreadable(const std::string& path) {
    unreadable_ = directory_ / path;
    return chmod(directory_.path().c_str(), 0755) == 0 && chmod(unreadable_.c_str(), 0311) == 0;
  }
  // The mode bits do not bite root: then the body runs as nobody, in a child.
  std::string asOtherUser(const std::function<std::string()>& body) {
    if (geteuid() != 0) return body();
    const testing::ChildRun child = testing::runInChild([&body] {
      const std::string answer =
          setgid(65534) == 0 && setuid(65534) == 0 ? body() : std::string("cannot become nobody");
      if (!answer.empty()) (void)!write(1, answer.data(), answer.size());
    });
    return child.exitCode == 0 ? child.output : child.output + " (the child ended abnormally)";
  }
  ~HostDriver() {
    if (!unreadable_.empty()) chmod(unreadable_.c_str(), 0755);
  }

 private:
  fs::path unreadable_;
  LinuxFileSystem host_{parseDriveRoots("D=" + directory_.path().string())};
};
#endif

struct DriverNames {
  template <typename Driver>
  static std::string GetName(int) {
    return Driver::label;
  }
};

template <typename Driver>
class FileSystemContract : public ::testing::Test {
 protected:
  // The name of `path` below the driver's root.
  DosName name(const std::string& path) const {
    DosName named = driver.root();
    for (const auto& part : fs::path(path)) named.components.push_back(part.string());
    return named;
  }
  std::vector<std::string> list(const std::string& pattern) {
    std::vector<std::string> names{"stale"};
    EXPECT_EQ(dravolk::testing::findFiles(driver.fileSystem(), name(pattern), names), ErrorKind::none) << pattern;
    std::sort(names.begin(), names.end());
    return names;
  }
  bool found(const std::string& path) {
    bool present = false;
    EXPECT_EQ(dravolk::testing::lookUpFile(driver.fileSystem(), name(path), present), ErrorKind::none) << path;
    return present;
  }
  ErrorKind openAs(const std::string& path, OpenAccess access) {
    FileHandle handle = FileHandle::none;
    const ErrorKind kind = dravolk::testing::openFile(driver.fileSystem(), name(path), access, handle);
    if (kind == ErrorKind::none) driver.fileSystem().closeFile(handle);
    return kind;
  }
  std::string readThrough(const std::string& path) {
    FileHandle handle = FileHandle::none;
    if (dravolk::testing::openFile(driver.fileSystem(), name(path), OpenAccess::read, handle) != ErrorKind::none) {
      return "<no open>";
    }
    std::string bytes(512, '\0');
    std::size_t got = 0;
    driver.fileSystem().readAt(handle, 0, bytes.data(), bytes.size(), got);
    driver.fileSystem().closeFile(handle);
    bytes.resize(got);
    return bytes;
  }

  Driver driver;
};

using Drivers = ::testing::Types<MemoryDriver, HostDriver>;
TYPED_TEST_SUITE(FileSystemContract, Drivers, DriverNames);

TYPED_TEST(FileSystemContract, ListsByTheDosWildcardRules) {
  // Each name alone in a directory of its own, all laid out before the file
  // system looks: a host reads a directory once per run.
  const auto directoryOf = [](std::size_t row) { return "W" + std::to_string(row); };
  for (std::size_t row = 0; row < std::size(wildcardRows); ++row) {
    if (wildcardRows[row].everywhere) this->driver.putFile(directoryOf(row) + "/" + wildcardRows[row].name, "x");
  }
  for (std::size_t row = 0; row < std::size(wildcardRows); ++row) {
    const WildcardRow& wildcard = wildcardRows[row];
    if (!wildcard.everywhere) continue;
    const std::vector<std::string> expected =
        wildcard.matches ? std::vector<std::string>{wildcard.name} : std::vector<std::string>{};
    EXPECT_EQ(this->list(directoryOf(row) + "/" + wildcard.pattern), expected)
        << wildcard.pattern << " against " << wildcard.name;
  }
}

TYPED_TEST(FileSystemContract, LooksUpWithoutRegardToCaseAndListsTheStoredSpelling) {
  this->driver.putFile("NET/Mixed.Msg", "mixed");
  this->driver.putFile("NET/12.msg", "twelve");
  EXPECT_TRUE(this->found("NET/MIXED.MSG"));
  EXPECT_TRUE(this->found("NET/12.MSG"));
  EXPECT_FALSE(this->found("NET/13.MSG"));
  EXPECT_EQ(this->readThrough("NET/MIXED.MSG"), "mixed");
  EXPECT_EQ(this->list("NET/*.MSG"), (std::vector<std::string>{"12.msg", "Mixed.Msg"}));
  EXPECT_TRUE(this->found("net/12.msg")) << "a to z fold on both sides";
}

TYPED_TEST(FileSystemContract, OnlyOrdinaryFilesAreFilesToThePrograms) {
  this->driver.putFile("NET/1.MSG", "one");
  this->driver.makeDirectory("NET/SUB.MSG");
  EXPECT_EQ(this->list("NET/*.MSG"), std::vector<std::string>{"1.MSG"});
  EXPECT_FALSE(this->found("NET/SUB.MSG"));
  for (OpenAccess access : {OpenAccess::read, OpenAccess::write, OpenAccess::readWrite}) {
    EXPECT_EQ(this->openAs("NET/SUB.MSG", access), ErrorKind::accessDenied);
  }
  EXPECT_EQ(dravolk::testing::deleteFile(this->driver.fileSystem(), this->name("NET/SUB.MSG")),
            ErrorKind::fileNotFound);
  FileHandle handle = FileHandle::none;
  EXPECT_EQ(dravolk::testing::createFile(this->driver.fileSystem(), this->name("NET/SUB.MSG"), handle),
            ErrorKind::accessDenied);
}

// A directory the run has looked into, deleted behind its back: its names
// are in a missing directory now, for every file system, however much of
// it a host had kept.
TYPED_TEST(FileSystemContract, ADirectoryDeletedDuringTheRunIsAMissingPath) {
  FileSystem& fileSystem = this->driver.fileSystem();
  this->driver.putFile("NET/1.MSG", "one");
  this->driver.putFile("NET/2.MSG", "two");
  EXPECT_TRUE(this->found("NET/1.MSG"));
  EXPECT_EQ(this->list("NET/*.MSG"), (std::vector<std::string>{"1.MSG", "2.MSG"}));
  DirectoryHandle held = 0;
  ASSERT_EQ(fileSystem.resolveDirectory(this->name("NET/1.MSG"), held), ErrorKind::none);
  this->driver.removeDirectory("NET");
  // The handle resolved before names a directory that is gone. (What a
  // host listed of it may still be listed: a run reads a directory once.)
  FileHandle opened = FileHandle::none;
  EXPECT_EQ(fileSystem.openFile(held, "2.MSG", OpenAccess::read, opened), ErrorKind::pathNotFound);
  EXPECT_EQ(fileSystem.createFile(held, "DV.$$$", opened), ErrorKind::pathNotFound);
  EXPECT_EQ(fileSystem.deleteFile(held, "2.MSG"), ErrorKind::pathNotFound);
  // And resolved anew.
  for (OpenAccess access : {OpenAccess::read, OpenAccess::write, OpenAccess::readWrite}) {
    EXPECT_EQ(this->openAs("NET/2.MSG", access), ErrorKind::pathNotFound);
  }
  EXPECT_EQ(dravolk::testing::deleteFile(this->driver.fileSystem(), this->name("NET/2.MSG")), ErrorKind::pathNotFound);
  FileHandle handle = FileHandle::none;
  EXPECT_EQ(dravolk::testing::createFile(this->driver.fileSystem(), this->name("NET/DV.$$$"), handle),
            ErrorKind::pathNotFound);
}

TYPED_TEST(FileSystemContract, AMissingDirectoryListsNothingAndOpensNothing) {
  this->driver.putFile("NET/1.MSG", "one");
  EXPECT_EQ(this->list("GONE/*.MSG"), std::vector<std::string>{});
  EXPECT_FALSE(this->found("GONE/1.MSG"));
  for (OpenAccess access : {OpenAccess::read, OpenAccess::write, OpenAccess::readWrite}) {
    EXPECT_EQ(this->openAs("GONE/1.MSG", access), ErrorKind::pathNotFound);
    EXPECT_EQ(this->openAs("NET/2.MSG", access), ErrorKind::fileNotFound);
  }
  FileHandle handle = FileHandle::none;
  EXPECT_EQ(dravolk::testing::createFile(this->driver.fileSystem(), this->name("GONE/DV.$$$"), handle),
            ErrorKind::pathNotFound);
  EXPECT_EQ(dravolk::testing::deleteFile(this->driver.fileSystem(), this->name("GONE/1.MSG")), ErrorKind::pathNotFound);
  EXPECT_EQ(dravolk::testing::deleteFile(this->driver.fileSystem(), this->name("NET/2.MSG")), ErrorKind::fileNotFound);
}

// A directory resolves only when it is there, however empty: the answer
// at the resolve tells a missing one from one without files.
TYPED_TEST(FileSystemContract, ADirectoryResolvesOnlyWhenItIsThere) {
  FileSystem& fileSystem = this->driver.fileSystem();
  this->driver.makeDirectory("EMPTY");
  this->driver.putFile("NET/1.MSG", "one");
  const struct {
    const char* path;
    ErrorKind answer;
  } rows[] = {
      {"EMPTY/*.MSG", ErrorKind::none},         {"NET/*.MSG", ErrorKind::none},
      {"GONE/*.MSG", ErrorKind::pathNotFound},  {"GONE/DEEPER/*.MSG", ErrorKind::pathNotFound},
      {"NET/1.MSG/*.MSG", ErrorKind::pathNotFound},  // a file where the directory should be
  };
  for (const auto& row : rows) {
    DirectoryHandle directory = 0;
    EXPECT_EQ(fileSystem.resolveDirectory(this->name(row.path), directory), row.answer) << row.path;
  }
  DirectoryHandle none = 0;
  EXPECT_EQ(fileSystem.resolveDirectory(DosName{this->driver.root().drive, {}, 0}, none), ErrorKind::pathNotFound)
      << "a name without a last part";
  DirectoryHandle empty = 0;
  ASSERT_EQ(fileSystem.resolveDirectory(this->name("EMPTY/*.MSG"), empty), ErrorKind::none);
  std::string names = "stale";
  EXPECT_EQ(fileSystem.findFileNames(empty, "*.MSG", names), ErrorKind::none);
  EXPECT_EQ(names, "");
}

// A file with a second name elsewhere is read, but where the host lets
// anyone link anyone's file it is never opened for writing: whoever made
// the link could aim the write at a file they may not write.
TYPED_TEST(FileSystemContract, AFileWithAnotherNameIsReadButNotWrittenWhereAnyoneCouldLinkIt) {
  this->driver.putFile("NET/1.MSG", "linked");
  this->driver.putFile("NET/2.MSG", "alone");
  this->driver.linkElsewhere("NET/1.MSG");
  const ErrorKind forWriting = this->driver.guardsHardLinks() ? ErrorKind::none : ErrorKind::accessDenied;
  EXPECT_TRUE(this->found("NET/1.MSG"));
  EXPECT_EQ(this->readThrough("NET/1.MSG"), "linked");
  EXPECT_EQ(this->openAs("NET/1.MSG", OpenAccess::write), forWriting);
  EXPECT_EQ(this->openAs("NET/1.MSG", OpenAccess::readWrite), forWriting);
  EXPECT_EQ(this->openAs("NET/2.MSG", OpenAccess::readWrite), ErrorKind::none);
  EXPECT_EQ(this->driver.bytesOf("NET/1.MSG"), "linked");
}

TYPED_TEST(FileSystemContract, AReadOnlyFileIsReadButNeverWrittenOrDeleted) {
  this->driver.putFile("NET/RO.MSG", "read only");
  this->driver.makeReadOnly("NET/RO.MSG");
  EXPECT_TRUE(this->found("NET/RO.MSG"));
  EXPECT_EQ(this->readThrough("NET/RO.MSG"), "read only");
  EXPECT_EQ(this->openAs("NET/RO.MSG", OpenAccess::write), ErrorKind::accessDenied);
  EXPECT_EQ(this->openAs("NET/RO.MSG", OpenAccess::readWrite), ErrorKind::accessDenied);
  EXPECT_EQ(dravolk::testing::deleteFile(this->driver.fileSystem(), this->name("NET/RO.MSG")), ErrorKind::accessDenied);
  EXPECT_EQ(this->driver.bytesOf("NET/RO.MSG"), "read only");
}

TYPED_TEST(FileSystemContract, DeletedAndCreatedFilesAreSeenAtOnce) {
  FileSystem& fileSystem = this->driver.fileSystem();
  this->driver.putFile("NET/5.MSG", "five");
  this->driver.putFile("NET/6.MSG", "six");
  EXPECT_EQ(this->list("NET/*.MSG"), (std::vector<std::string>{"5.MSG", "6.MSG"}));

  EXPECT_EQ(dravolk::testing::deleteFile(fileSystem, this->name("NET/5.MSG")), ErrorKind::none);
  EXPECT_FALSE(this->driver.isFile("NET/5.MSG"));
  EXPECT_FALSE(this->found("NET/5.MSG"));
  EXPECT_EQ(this->openAs("NET/5.MSG", OpenAccess::read), ErrorKind::fileNotFound);
  EXPECT_EQ(dravolk::testing::deleteFile(fileSystem, this->name("NET/5.MSG")), ErrorKind::fileNotFound);
  EXPECT_EQ(this->list("NET/*.MSG"), std::vector<std::string>{"6.MSG"});

  FileHandle handle = FileHandle::none;
  ASSERT_EQ(dravolk::testing::createFile(fileSystem, this->name("NET/DV.$$$"), handle), ErrorKind::none);
  std::size_t put = 0;
  EXPECT_EQ(fileSystem.writeAt(handle, 0, "NONE\r\n", 6, put), ErrorKind::none);
  EXPECT_EQ(put, 6u);
  EXPECT_EQ(fileSystem.closeFile(handle), ErrorKind::none);
  EXPECT_TRUE(this->found("NET/DV.$$$"));
  EXPECT_EQ(this->list("NET/*.$$$"), std::vector<std::string>{"DV.$$$"});
  EXPECT_EQ(this->readThrough("NET/DV.$$$"), "NONE\r\n");
  EXPECT_EQ(this->driver.bytesOf("NET/DV.$$$"), "NONE\r\n");
}

// Through the program's own operations, with every cache they keep (the
// kept name check, the host's last directory and entry, its directory
// index): what one operation changed, the next look-up sees.
TYPED_TEST(FileSystemContract, AChangeThroughTheProgramIsSeenByTheNextLookUp) {
  this->driver.putFile("NET/5.MSG", "five");
  this->driver.putFile("NET/AXYZ.MSG", "axyz");
  testing::CurrentRun current(this->driver.fileSystem());
  dravolk::Run& run = current.run();
  const std::string five = dosText(this->name("NET/5.MSG"));
  const std::string list = dosText(this->name("NET/DV.$$$"));
  const std::string everything = dosText(this->name("NET/*.*"));
  const auto listing = [&] {
    std::vector<std::string> names;
    for (std::string name = findFirstMatch(run, everything); !name.empty(); name = findNextMatch(run)) {
      names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  };

  EXPECT_TRUE(lookUpOrdinaryFile(run, five));
  deleteFileChecked(run, five);
  EXPECT_FALSE(lookUpOrdinaryFile(run, five));
  EXPECT_EQ(listing(), std::vector<std::string>{"AXYZ.MSG"});
  try {
    deleteFileChecked(run, five);
    ADD_FAILURE() << "a second delete found the file";
  } catch (const Failure& raised) {
    EXPECT_EQ(raised.number, failure::fileNotFound);
  }

  EXPECT_FALSE(lookUpOrdinaryFile(run, list));
  const FileNumber file = openFileChecked(run, list, OpenMode::writing);
  writeFileLine(run, file, "NONE");
  closeFileChecked(run, file);
  EXPECT_TRUE(lookUpOrdinaryFile(run, list));
  EXPECT_EQ(listing(), (std::vector<std::string>{"AXYZ.MSG", "DV.$$$"}));
  EXPECT_EQ(this->driver.bytesOf("NET/DV.$$$"), "NONE\r\n");

  // A wildcard entry is there when it matches, and is never opened.
  const std::string pattern = dosText(this->name("NET/A*B.MSG"));
  EXPECT_TRUE(lookUpOrdinaryFile(run, pattern));
  try {
    openFileChecked(run, pattern, OpenMode::update);
    ADD_FAILURE() << "a pattern was opened";
  } catch (const Failure& raised) {
    EXPECT_EQ(raised.number, failure::badFileName);
  }
  EXPECT_EQ(this->driver.bytesOf("NET/AXYZ.MSG"), "axyz");
}

// A directory that can be entered but not read: a name in it is found as
// spelled, and its listing is refused, never handed out as empty.
TYPED_TEST(FileSystemContract, ADirectoryThatCannotBeReadRefusesItsListing) {
  this->driver.putFile("BLIND/1.MSG", "one");
  if (!this->driver.makeUnreadable("BLIND")) GTEST_SKIP() << "no directory here can be entered but not read";
  const std::string problems = this->driver.asOtherUser([this] {
    FileSystem& fileSystem = this->driver.fileSystem();
    DirectoryHandle blind = 0;
    if (fileSystem.resolveDirectory(this->name("BLIND/1.MSG"), blind) != ErrorKind::none) {
      return std::string("not resolved; ");
    }
    std::string found;
    std::string text = "stale";
    if (fileSystem.findFileNames(blind, "*.MSG", text) != ErrorKind::accessDenied) found += "listed; ";
    if (!text.empty()) found += "names handed out; ";
    bool present = false;
    if (fileSystem.lookUpFile(blind, "1.MSG", present) != ErrorKind::none || !present) found += "not found by name; ";
    return found;
  });
  EXPECT_EQ(problems, "");
}

}  // namespace
}  // namespace dravolk
