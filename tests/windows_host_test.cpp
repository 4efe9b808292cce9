// The Windows host. Its rules that need no Win32 call are checked on every
// host; the Windows build, run under Wine, also checks its file system on
// real folders and runs dravolk.exe for what only Windows has: a raw command
// line, hidden, system and read-only attributes, and sharing modes.
#include <gtest/gtest.h>

#include <string>

#include "platform/windows/windows_rules.h"

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/windows/windows_file_system.h"
#include "support/named_calls.h"
#include "support/netmail_files.h"
#include "support/program_run.h"
#include "windows/windows_run.h"
#endif

namespace dravolk {
namespace {

using namespace windows_host;

// Several system codes fold into one kind: 39, 112 and 1295 all give diskFull, and 15 and 20 both
// give unknownUnit. Code 0 is the one row that gives none. The last row checks that a number with
// no named error beside it still comes out as otherIo.
TEST(WindowsErrorTable, EachSystemCodeGivesItsKind) {
  const struct {
    std::uint32_t code;
    ErrorKind kind;
  } rows[] = {
      {0, ErrorKind::none},
      {2, ErrorKind::fileNotFound},         // ERROR_FILE_NOT_FOUND
      {3, ErrorKind::pathNotFound},         // ERROR_PATH_NOT_FOUND
      {267, ErrorKind::pathNotFound},       // ERROR_DIRECTORY: a file on the way
      {123, ErrorKind::pathNotFound},       // ERROR_INVALID_NAME: a wildcard in a directory
      {206, ErrorKind::pathNotFound},       // ERROR_FILENAME_EXCED_RANGE
      {4, ErrorKind::noFreeHandle},         // ERROR_TOO_MANY_OPEN_FILES
      {5, ErrorKind::accessDenied},         // ERROR_ACCESS_DENIED
      {80, ErrorKind::accessDenied},        // ERROR_FILE_EXISTS: a new file's name is taken
      {32, ErrorKind::sharingViolation},    // ERROR_SHARING_VIOLATION
      {33, ErrorKind::sharingViolation},    // ERROR_LOCK_VIOLATION
      {19, ErrorKind::writeProtected},      // ERROR_WRITE_PROTECT
      {15, ErrorKind::unknownUnit},         // ERROR_INVALID_DRIVE
      {20, ErrorKind::unknownUnit},         // ERROR_BAD_UNIT
      {21, ErrorKind::driveNotReady},       // ERROR_NOT_READY
      {1112, ErrorKind::driveNotReady},     // ERROR_NO_MEDIA_IN_DRIVE
      {26, ErrorKind::unknownMedia},        // ERROR_NOT_DOS_DISK
      {1785, ErrorKind::unknownMedia},      // ERROR_UNRECOGNIZED_MEDIA
      {29, ErrorKind::writeFault},          // ERROR_WRITE_FAULT
      {39, ErrorKind::diskFull},            // ERROR_HANDLE_DISK_FULL
      {112, ErrorKind::diskFull},           // ERROR_DISK_FULL
      {1295, ErrorKind::diskFull},          // ERROR_DISK_QUOTA_EXCEEDED
      {82, ErrorKind::noDirectoryEntry},    // ERROR_CANNOT_MAKE: a full root directory
      {8, ErrorKind::outOfMemory},          // ERROR_NOT_ENOUGH_MEMORY
      {23, ErrorKind::otherIo},             // ERROR_CRC
      {25, ErrorKind::otherIo},             // ERROR_SEEK
      {30, ErrorKind::otherIo},             // ERROR_READ_FAULT
      {31, ErrorKind::otherIo},             // ERROR_GEN_FAILURE
      {1, ErrorKind::otherIo},              // ERROR_INVALID_FUNCTION
      {987654, ErrorKind::otherIo},
  };
  // The code is streamed into the message because EXPECT_EQ goes on after a failure, so several
  // rows can fail in one run and each must name itself.
  for (const auto& row : rows) EXPECT_EQ(errorKindForCode(row.code), row.kind) << row.code;
}

// The name ends at the first blank or tab outside double quotes, and the tail starts with that
// very character. In the row C:\Fido" "Tools\dravolk.exe the blank between the quotes belongs to
// the name, so the tail is the two blanks and the r behind .exe. A quote that is not closed takes
// the rest of the line into the name and leaves an empty tail.
TEST(WindowsCommandTail, EndsTheProgramNameByTheRuntimesRuleAndKeepsTheRest) {
  const struct {
    std::string_view line;
    std::string_view tail;
  } rows[] = {
      {"dravolk Init C:\\FD", " Init C:\\FD"},
      {"dravolk.exe   Tweek   ", "   Tweek   "},
      {"dravolk\tInit\tNET", "\tInit\tNET"},
      {"\"C:\\Fido Tools\\dravolk.exe\" k", " k"},
      {"C:\\Fido\" \"Tools\\dravolk.exe  r", "  r"},  // quotes inside the name too
      {"dravolk \"Init\" NET", " \"Init\" NET"},     // the tail keeps its quotes, as under DOS
      {"dravolk", ""},
      {"\"C:\\no end\\dravolk.exe Init", ""},
      {"", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(commandTailOf(row.line), row.tail) << row.line;
}

// The part in front of the dot decides, without regard to case and to a blank before the dot: "NUL
// .MSG" is still the device.
TEST(WindowsDeviceNames, AnswerInEveryDirectoryWithOrWithoutExtension) {
  for (const char* device : {"NUL", "nul", "CON.MSG", "aux.txt", "PRN", "COM1", "lpt9.msg", "NUL .MSG"}) {
    EXPECT_TRUE(isDeviceName(device)) << device;
  }
  // Near misses that must stay usable as files: COM0 and COM10 fall outside the numbered ports,
  // LPT has no number, and NULL, CONSOLE and XNUL merely contain a device's name. An empty name is
  // no device either.
  for (const char* file : {"12.MSG", "COM0", "COM10", "LPT", "NULL.MSG", "CONSOLE", "XNUL", ""}) {
    EXPECT_FALSE(isDeviceName(file)) << file;
  }
}

#ifdef _WIN32

namespace fs = std::filesystem;

// Turns a host path into the drive and components that the file system's calls take. "C:\FD\NET"
// gives drive C and the components FD and NET. The path must become one that starts with a drive
// letter, colon and backslash once it is absolute, since the first character is taken as the drive
// without a check.
DosName dosNameOf(const fs::path& path) {
  const std::string text = fs::absolute(path).string();
  DosName name;
  name.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  // Skips the three characters of "C:\". For a bare root the loop does not run, and the components
  // stay empty.
  std::size_t start = 3;
  while (start < text.size()) {
    std::size_t end = text.find('\\', start);
    if (end == std::string::npos) end = text.size();
    // A doubled backslash would give an empty piece here, which must not become a component.
    if (end > start) name.components.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // Counts what came from the host path. A pattern that a caller pushes afterwards, as list()
  // does, lies beyond this count.
  name.hostComponents = name.components.size();
  return name;
}

// Replaces the whole attribute set rather than adding to it. A failed ASSERT leaves only this
// helper, so the calling test records the failure and runs on.
void setAttributes(const fs::path& path, DWORD attributes) {
  ASSERT_NE(SetFileAttributesA(path.string().c_str(), attributes), 0) << path;
}

// A handle that another program holds on a file without sharing it.
class UnsharedHold {
 public:
  // Share mode 0 makes every later open for reading, writing or deleting fail with a sharing
  // violation while this handle lives. The file must exist already, and the constructor does not
  // report a failure, so a test has to assert held() before it relies on the hold.
  explicit UnsharedHold(const fs::path& path)
      : handle_(CreateFileA(path.string().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~UnsharedHold() {
    if (held()) CloseHandle(handle_);
  }
  // A copy would own the same handle, and the second destructor would close it again.
  UnsharedHold(const UnsharedHold&) = delete;
  UnsharedHold& operator=(const UnsharedHold&) = delete;
  bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// Google Test builds a new fixture object for each test, so every test starts with its own
// temporary directory, an empty NET folder and a fresh file system object with no handles open.
class WindowsFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(dir_ / "NET"); }

  // The name is relative to the temporary directory and may hold a folder, as in "NET\1.MSG". The
  // attributes come after the bytes, because a file already marked read-only could not be written.
  // An attribute value of 0 leaves those the system gave the new file.
  fs::path put(const std::string& name, const std::string& bytes = "x", DWORD attributes = 0) {
    const fs::path path = dir_ / name;
    testing::writeFileBytes(path, bytes);
    if (attributes != 0) setAttributes(path, attributes);
    return path;
  }

  // The pattern goes in as the last component behind NET. The names are sorted because the order
  // of a directory search is not promised, and the tests compare whole lists.
  std::vector<std::string> list(const std::string& pattern) {
    DosName name = dosNameOf(dir_ / "NET");
    name.components.push_back(pattern);
    std::vector<std::string> names;
    EXPECT_EQ(dravolk::testing::findFiles(fileSystem_, name, names), ErrorKind::none);
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempDir dir_;
  WindowsFileSystem fileSystem_;
};

// Read-only files count as ordinary here, while hidden ones, system ones and folders do not. The
// file notes.msgs is the trap: its long name does not match *.MSG, but its short alias ends in
// .MSG.
TEST_F(WindowsFileSystemTest, ListingTakesOrdinaryFilesByTheirLongNamesOnly) {
  put("NET\\1.MSG");
  put("NET\\2.msg");
  put("NET\\3.MSG", "x", FILE_ATTRIBUTE_HIDDEN);
  put("NET\\4.MSG", "x", FILE_ATTRIBUTE_SYSTEM);
  fs::create_directory(dir_ / "NET" / "5.MSG");
  put("NET\\6.MSG", "x", FILE_ATTRIBUTE_READONLY);
  put("NET\\notes.msgs");
  put("NET\\7.MSG.BAK");
  // The system's own search matches the short alias too: the fault shows.
  WIN32_FIND_DATAA found;
  // Reads the alias that the volume made for notes.msgs, so that the listing below is known to
  // have met a real false match. The test needs a volume that makes short names.
  HANDLE search = FindFirstFileA((dir_ / "NET" / "notes.*").string().c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  const std::string alias = found.cAlternateFileName;
  FindClose(search);
  // Also guards the next line: on a text shorter than four characters, size() - 4 would wrap round
  // and substr would throw.
  ASSERT_GT(alias.size(), 4u);
  EXPECT_EQ(alias.substr(alias.size() - 4), ".MSG");

  // Lower case matches, and the names come back as they are stored, 2.msg included. 7.MSG.BAK
  // stays out because the pattern must reach the end of the name.
  EXPECT_EQ(list("*.MSG"), (std::vector<std::string>{"1.MSG", "2.msg", "6.MSG"}));
  EXPECT_EQ(list("6.MSG"), (std::vector<std::string>{"6.MSG"}));

  DosName missing = dosNameOf(dir_ / "GONE");
  missing.components.push_back("*.MSG");
  // The list starts with an entry so that the check below shows the call clears it. A missing
  // folder counts as a listing with no files, not as an error.
  std::vector<std::string> names{"stale"};
  EXPECT_EQ(dravolk::testing::findFiles(fileSystem_, missing, names), ErrorKind::none);
  EXPECT_TRUE(names.empty());
}

// All rows expect ErrorKind::none, the missing folder included: absence is told through `found`
// alone. This differs from opening, where a missing file or folder is an error.
TEST_F(WindowsFileSystemTest, LookUpFindsOnlyOrdinaryFiles) {
  put("NET\\1.MSG");
  put("NET\\2.MSG", "x", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
  put("NET\\3.MSG", "x", FILE_ATTRIBUTE_HIDDEN);
  put("NET\\4.MSG", "x", FILE_ATTRIBUTE_SYSTEM);
  fs::create_directory(dir_ / "NET" / "5.MSG");
  const struct {
    const char* name;
    bool found;
  } rows[] = {
      {"NET\\1.MSG", true},  {"NET\\2.MSG", true},  {"NET\\3.MSG", false}, {"NET\\4.MSG", false},
      {"NET\\5.MSG", false}, {"NET\\9.MSG", false}, {"GONE\\1.MSG", false}, {"NET\\NUL", false},
  };
  for (const auto& row : rows) {
    // Starts as the opposite of the expected answer, so a call that leaves `found` untouched fails
    // the row.
    bool found = !row.found;
    EXPECT_EQ(dravolk::testing::lookUpFile(fileSystem_, dosNameOf(dir_ / row.name), found), ErrorKind::none)
        << row.name;
    EXPECT_EQ(found, row.found) << row.name;
  }
}

// The kinds keep apart a missing file and a missing folder on the way to it. A folder, a device
// name and a write to a read-only file all answer accessDenied, while reading the read-only file
// works.
TEST_F(WindowsFileSystemTest, OpeningAnswersInNeutralKinds) {
  put("NET\\1.MSG");
  put("NET\\2.MSG", "x", FILE_ATTRIBUTE_READONLY);
  fs::create_directory(dir_ / "NET" / "5.MSG");
  const struct {
    const char* name;
    OpenAccess access;
    ErrorKind answer;
  } rows[] = {
      {"NET\\1.MSG", OpenAccess::readWrite, ErrorKind::none},
      {"NET\\9.MSG", OpenAccess::read, ErrorKind::fileNotFound},
      {"GONE\\1.MSG", OpenAccess::read, ErrorKind::pathNotFound},
      {"NET\\5.MSG", OpenAccess::read, ErrorKind::accessDenied},
      {"NET\\2.MSG", OpenAccess::read, ErrorKind::none},
      {"NET\\2.MSG", OpenAccess::write, ErrorKind::accessDenied},
      {"NET\\2.MSG", OpenAccess::readWrite, ErrorKind::accessDenied},
      {"NET\\NUL", OpenAccess::read, ErrorKind::accessDenied},
  };
  for (const auto& row : rows) {
    FileHandle handle = FileHandle::none;
    EXPECT_EQ(dravolk::testing::openFile(fileSystem_, dosNameOf(dir_ / row.name), row.access, handle), row.answer)
        << row.name;
    // Only a successful open leaves something to close. NET\2.MSG is opened again by the following
    // rows, so its handle must be gone before sharing could have a say in their answers.
    if (row.answer == ErrorKind::none) {
      EXPECT_EQ(fileSystem_.closeFile(handle), ErrorKind::none);
    }
  }
}

// The file is written before the hold is taken, since the hold would refuse the test's own write
// as well.
TEST_F(WindowsFileSystemTest, AFileHeldWithoutSharingRefusesEveryAccessButTheLookUp) {
  const DosName name = dosNameOf(put("NET\\1.MSG"));
  UnsharedHold hold(dir_ / "NET" / "1.MSG");
  ASSERT_TRUE(hold.held());
  for (const OpenAccess access : {OpenAccess::read, OpenAccess::write, OpenAccess::readWrite}) {
    FileHandle handle = FileHandle::none;
    EXPECT_EQ(dravolk::testing::openFile(fileSystem_, name, access, handle), ErrorKind::sharingViolation);
  }
  EXPECT_EQ(dravolk::testing::deleteFile(fileSystem_, name), ErrorKind::sharingViolation);
  // The look-up must still find the file, so that a message in use is reported as in use and not
  // as missing.
  bool found = false;
  EXPECT_EQ(dravolk::testing::lookUpFile(fileSystem_, name, found), ErrorKind::none);
  EXPECT_TRUE(found);
}

// One file goes through its whole life: made, written behind its end, closed, read back, cut and
// at last opened for reading alone. Each stage relies on the bytes the one before left.
TEST_F(WindowsFileSystemTest, CreatesReadsWritesAndCutsAtPositions) {
  const DosName name = dosNameOf(dir_ / "NET" / "DV.$$$");
  FileHandle handle = FileHandle::none;
  ASSERT_EQ(dravolk::testing::createFile(fileSystem_, name, handle), ErrorKind::none);
  FileHandle second = FileHandle::none;
  // Creating refuses a name that is taken instead of emptying the file. The answer is
  // accessDenied, the kind that the table above gives for code 80.
  EXPECT_EQ(dravolk::testing::createFile(fileSystem_, name, second), ErrorKind::accessDenied);
  std::size_t count = 0;
  // The write starts at 5 in an empty file, so the gap in front of it reads as zeros: five zeros
  // and "ab" make the 7 bytes checked below.
  EXPECT_EQ(fileSystem_.writeAt(handle, 5, "ab", 2, count), ErrorKind::none);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(fileSystem_.closeFile(handle), ErrorKind::none);
  // The handle's value is still in the variable, but a second close must be refused and not reach
  // some other file.
  EXPECT_EQ(fileSystem_.closeFile(handle), ErrorKind::accessDenied);
  // The length is given because the text begins with a zero byte, where a plain C string would
  // end.
  EXPECT_EQ(testing::readFileBytes(dir_ / "NET" / "DV.$$$"), std::string("\0\0\0\0\0ab", 7));

  ASSERT_EQ(dravolk::testing::openFile(fileSystem_, name, OpenAccess::readWrite, handle), ErrorKind::none);
  char buffer[16];
  // Position 4 of 7 leaves three bytes, the last zero and "ab". A short read is a success, and
  // `count` carries the real size.
  EXPECT_EQ(fileSystem_.readAt(handle, 4, buffer, sizeof buffer, count), ErrorKind::none);
  EXPECT_EQ(std::string(buffer, count), std::string("\0ab", 3));
  // Reading behind the end is no error either: it succeeds with a count of 0.
  EXPECT_EQ(fileSystem_.readAt(handle, 100, buffer, sizeof buffer, count), ErrorKind::none);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(fileSystem_.truncateFile(handle, 3), ErrorKind::none);
  EXPECT_EQ(fileSystem_.closeFile(handle), ErrorKind::none);
  EXPECT_EQ(fs::file_size(dir_ / "NET" / "DV.$$$"), 3u);

  // A file opened for reading refuses a write: update falls back to that.
  ASSERT_EQ(dravolk::testing::openFile(fileSystem_, name, OpenAccess::read, handle), ErrorKind::none);
  EXPECT_EQ(fileSystem_.writeAt(handle, 0, "z", 1, count), ErrorKind::accessDenied);
  EXPECT_EQ(fileSystem_.closeFile(handle), ErrorKind::none);
}

// A refused deletion must leave the file in place. Deleting the same ordinary file twice tells the
// absence the second time, as fileNotFound.
TEST_F(WindowsFileSystemTest, DeletingRefusesAReadOnlyFile) {
  const DosName readOnly = dosNameOf(put("NET\\1.MSG", "x", FILE_ATTRIBUTE_READONLY));
  const DosName ordinary = dosNameOf(put("NET\\2.MSG"));
  EXPECT_EQ(dravolk::testing::deleteFile(fileSystem_, readOnly), ErrorKind::accessDenied);
  EXPECT_TRUE(fs::exists(dir_ / "NET" / "1.MSG"));
  EXPECT_EQ(dravolk::testing::deleteFile(fileSystem_, ordinary), ErrorKind::none);
  EXPECT_FALSE(fs::exists(dir_ / "NET" / "2.MSG"));
  EXPECT_EQ(dravolk::testing::deleteFile(fileSystem_, ordinary), ErrorKind::fileNotFound);
}

// Works on the drives and the current directory of the machine that runs the test, so the expected
// values are asked from the system first.
TEST(WindowsDrives, TheSystemsOwnLettersAndCurrentDirectories) {
  WindowsFileSystem fileSystem;
  char current[MAX_PATH + 1];
  // The call returns the length without the closing zero, and 0 on failure. More than 2 means that
  // there is text behind a drive and its colon.
  ASSERT_GT(GetCurrentDirectoryA(sizeof current, current), 2u);
  const char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(current[0])));
  EXPECT_EQ(fileSystem.currentDrive(), drive);
  EXPECT_EQ(fileSystem.queryDrive(drive), ErrorKind::none);
  EXPECT_FALSE(fileSystem.shortensNames());
  std::vector<std::string> components;
  ASSERT_TRUE(fileSystem.currentDirectory(drive, components));
  EXPECT_EQ(components, dosNameOf(current).components);

  const DWORD letters = GetLogicalDrives();
  char absent = 0;
  char other = 0;
  // Bit 0 of the mask is drive A, so C is tested with 1 << 2. Going down from Z picks the highest
  // free letter and the highest present one that is not the current drive.
  for (char letter = 'Z'; letter >= 'A'; --letter) {
    const bool present = (letters & (1u << (letter - 'A'))) != 0;
    if (!present && absent == 0) absent = letter;
    if (present && letter != drive && other == 0) other = letter;
  }
  // Fails on a machine with all 26 letters in use, as no absent drive is left to ask about.
  ASSERT_NE(absent, 0);
  EXPECT_EQ(fileSystem.queryDrive(absent), ErrorKind::unknownUnit);
  EXPECT_EQ(fileSystem.queryDrive('1'), ErrorKind::unknownUnit);

  // Another drive's current directory is the one the system keeps for it.
  if (other == 0) GTEST_SKIP() << "no second drive";
  // For a drive D this is the variable "=D:", set to "D:\FD\NET". The test makes no such folder,
  // so the expected components can come from the variable alone.
  const std::string variable{'=', other, ':'};
  const std::string root{other, ':', '\\'};
  ASSERT_NE(SetEnvironmentVariableA(variable.c_str(), (root + "FD\\NET").c_str()), 0);
  EXPECT_TRUE(fileSystem.currentDirectory(other, components));
  EXPECT_EQ(components, (std::vector<std::string>{"FD", "NET"}));
  // A null value removes the variable. Without it the drive's current directory is its root, which
  // has no components.
  SetEnvironmentVariableA(variable.c_str(), nullptr);
  EXPECT_TRUE(fileSystem.currentDirectory(other, components));
  EXPECT_TRUE(components.empty());
}

// dravolk.exe's own runs, in a folder with the netmail directory NET.
class WindowsRunTest : public ::testing::Test {
 protected:
  // Every run starts with one message in NET, which is why the Init runs below report one netmail
  // message and one Vorn message.
  void SetUp() override {
    fs::create_directory(work_ / "NET");
    testing::writeMessageFile(work_ / "NET" / "1.MSG", "VORN");
  }

  std::string afterBanner(const std::vector<std::string>& lines) {
    return testing::bannerBytes() + testing::consoleLines(lines);
  }

  std::string trap(int number) { return testing::trapLines(number); }

  // The tail follows the quoted program name with nothing put between, so a caller must bring its
  // own leading blank or tab. The program runs with the temporary directory as its current one,
  // which makes NET and DV.$$$ relative to it.
  testing::RunResult run(const std::string& tail) { return testing::runDravolkWithTail(tail, work_.path()); }

  // T, K and R in turn, each on a list that names NET\1.msg; the list is
  // still there after each.
  std::vector<testing::RunResult> runEachListPass() {
    // The results are gathered and not checked here, because each caller expects a different trap
    // and may need to let go of a file first.
    std::vector<testing::RunResult> results;
    for (const char* mode : {" Tweek", " K", " R"}) {
      // Written anew for each mode, so that no pass depends on what the one before did to the
      // list.
      testing::writeFileBytes(work_ / "DV.$$$", "NET\\1.msg\r\n");
      results.push_back(run(mode));
      EXPECT_TRUE(fs::exists(work_ / "DV.$$$")) << mode;
    }
    return results;
  }

  static constexpr std::uint16_t received = 0x0004;

  testing::TempDir work_;
};

// Kept as a list so that it can be passed to consoleLines as it is, or give its one line to a
// longer output.
const std::vector<std::string> scanning{"Scanning Netmail Directory.........."};

TEST_F(WindowsRunTest, TheRawCommandLineReachesTheSplitAsTyped) {
  // The usage text is taken from the program itself, from a run with an empty tail, less the
  // banner. The rows that expect it therefore check that their tail is treated like no command at
  // all.
  const std::string usage = run("").output.substr(testing::bannerBytes().size());
  const struct {
    std::string tail;
    std::string outcome;  // what follows the banner
    int exitCode;
  } rows[] = {
      {" Init NET", testing::consoleLines({scanning[0], " 1  Netmail Messages Processed", " 1  Vorn Messages Processed",
                                           "Exiting with Errorlevel 1"}),
       1},
      // Two blanks are left in front of the directory: a folder that is not there.
      {" Init   NET", testing::consoleLines(scanning) + trap(76), 255},
      // ... and in front of a drive, whose colon is then no longer a drive's.
      {" Init   C:\\FD", testing::consoleLines(scanning) + trap(64), 255},
      // A tab is no separator: the current directory, which holds no message.
      {" Init\tNET", testing::consoleLines({scanning[0], "No Vorn Messages to proccess", "Exiting with errorlevel 0"}), 0},
      {"   Tweek   ", testing::consoleLines({"You must run Dravolk Init First!", "Exiting errorlevel 0"}), 0},
      {"\tInit NET", usage, 0},
      {" \"Init\" NET", usage, 0},  // quotes are the tail's own characters
  };
  for (const auto& row : rows) {
    // An Init row leaves its list behind, and the Tweek row expects to find none. Removing a file
    // that is not there is no error.
    fs::remove(work_ / "DV.$$$");
    const testing::RunResult result = run(row.tail);
    // The brackets make leading and trailing blanks of the tail visible in a failure message.
    EXPECT_EQ(result.output, testing::bannerBytes() + row.outcome) << "[" << row.tail << "]";
    EXPECT_EQ(result.exitCode, row.exitCode) << "[" << row.tail << "]";
  }
}

// NET holds two messages in each round, yet the counts stay at 1 and the list names 1.msg alone.
// Each attribute is tried by itself, so that one cannot hide a missing check for the other.
TEST_F(WindowsRunTest, HiddenAndSystemMessagesAreNotListed) {
  for (const DWORD attribute : {FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM}) {
    SCOPED_TRACE(attribute);
    testing::writeMessageFile(work_ / "NET" / "5.MSG", "VORN");
    setAttributes(work_ / "NET" / "5.MSG", attribute);
    const testing::RunResult result = run(" Init NET");
    EXPECT_EQ(result.output, afterBanner({scanning[0], " 1  Netmail Messages Processed",
                                          " 1  Vorn Messages Processed", "Exiting with Errorlevel 1"}));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(testing::readFileBytes(work_ / "DV.$$$"), "NET\\1.msg\r\n");
    // The file is put back to normal and removed, so that the next round can make it anew with the
    // other attribute.
    setAttributes(work_ / "NET" / "5.MSG", FILE_ATTRIBUTE_NORMAL);
    fs::remove(work_ / "NET" / "5.MSG");
  }
}

// The order matters: the message is written and its bytes kept before the attribute goes on, since
// a read-only file refuses the write. The comparison at the end shows that the three failed passes
// left the message as it was.
TEST_F(WindowsRunTest, AReadOnlyMessageGives75InEachListPass) {
  testing::writeMessageFile(work_ / "NET" / "1.MSG", "VORN", received);
  const std::string message = testing::readFileBytes(work_ / "NET" / "1.MSG");
  setAttributes(work_ / "NET" / "1.MSG", FILE_ATTRIBUTE_READONLY);
  for (const testing::RunResult& result : runEachListPass()) {
    EXPECT_EQ(result.output, testing::bannerBytes() + trap(75));
    EXPECT_EQ(result.exitCode, 255);
  }
  setAttributes(work_ / "NET" / "1.MSG", FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(testing::readFileBytes(work_ / "NET" / "1.MSG"), message);
}

TEST_F(WindowsRunTest, AMessageHeldWithoutSharingGives70InEachListPass) {
  testing::writeMessageFile(work_ / "NET" / "1.MSG", "VORN", received);
  const std::string message = testing::readFileBytes(work_ / "NET" / "1.MSG");
  std::vector<testing::RunResult> results;
  {
    // The block ends the hold before the message is read back, because the hold would refuse that
    // read too. The results are declared outside so that they outlive it.
    UnsharedHold hold(work_ / "NET" / "1.MSG");
    ASSERT_TRUE(hold.held());
    results = runEachListPass();
  }
  for (const testing::RunResult& result : results) {
    EXPECT_EQ(result.output, testing::bannerBytes() + trap(70));
    EXPECT_EQ(result.exitCode, 255);
  }
  EXPECT_EQ(testing::readFileBytes(work_ / "NET" / "1.MSG"), message);
}

// The runs cover a tail that is empty, a command that ends with 0 and one that ends with 255. Each
// must end with the same code whether the pipe has lost its reader or there is no output handle at
// all.
TEST(WindowsConsole, OutputThatCannotBeWrittenChangesNoExitCode) {
  const struct {
    const char* tail;
    int exitCode;
  } runs[] = {{"", 0}, {" k", 0}, {" Init C:\\A;B", 255}};
  for (const auto& row : runs) {
    testing::TempDir dir;
    for (const auto output : {testing::StandardOutput::readerGone, testing::StandardOutput::none}) {
      EXPECT_EQ(testing::runDravolkWithTail(row.tail, dir.path(), {}, output).exitCode, row.exitCode) << row.tail;
    }
  }
}

#endif  // _WIN32

}  // namespace
}  // namespace dravolk
