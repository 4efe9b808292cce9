/*
 * Checks the file operations a run offers (opening in three modes, records, buffered lines, single
 * bytes, delete, look-up, listing) against a file system held in memory. A test arranges files,
 * attributes, free space or a scripted error in fs, calls the operation through run(), and
 * compares the raised number, the bytes left in the file and the counts of open files. Tables of
 * rows drive the parameterised suites for disk errors, open modes and directory entries. The other
 * tests follow one sequence step by step, above all how lines wait in a 512-byte buffer, when they
 * reach the disk, and what closing or the end of the run does with them. Scripted errors are
 * consumed by the calls they hit, so where a test sets one decides which step fails.
 */
#include "control/files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "control/failure.h"
#include "control/program.h"
#include "control/run_context.h"
#include "support/memory_file_system.h"
#include "support/memory_run_fixture.h"
#include "support/program_run.h"

namespace dravolk {
namespace {

using testing::MemoryFileSystem;
using testing::MemoryOperation;
using testing::trapLines;

// Tests that open the list under the bare name DV.$$$ later look it up as listName, so this path
// must stay the one the run resolves that name to.
constexpr const char* message = "C:\\NET\\1.MSG";
constexpr const char* listName = "C:\\DV.$$$";

// The failure number the action raised, 0 when it raised none.
int failureOf(const std::function<void()>& action) {
  // Only Failure is caught. Another exception type passes through and fails the test instead of
  // being mistaken for a number.
  try {
    action();
  } catch (const Failure& raised) {
    return raised.number;
  }
  // Zero can stand for success because the numbers expected of a failure in this document are all
  // above zero.
  return 0;
}

// Drive C holds the directory C:\NET; the run starts fresh and ends with
// nothing left open.
class FileOperations : public testing::MemoryRunFixture {
 protected:
  // The directory has to exist before a test puts files below it. C:\NONE is deliberately not
  // made, and the missing-directory cases rely on that.
  void SetUp() override {
    fs.makeDirectory("C:\\NET");
    startFreshRun();
  }
};

// --- The disk-error table, raised at once by every operation ------------

struct DiskError {
  // Becomes half of the generated test name, so it may hold only letters, digits and underscores
  // and must differ from the other rows.
  const char* label;
  // What the file system is told to answer.
  ErrorKind kind;
  // What the operation must raise for that answer, whichever operation met it.
  int number;
};

// Different kinds may share a number: a write-protected disk and a sharing violation both give 70.
// Each row added here is tried against each faulted operation, so it must hold for opening,
// reading, writing, deleting and listing alike.
constexpr DiskError diskErrors[] = {
    {"writeProtected", ErrorKind::writeProtected, 70}, {"sharing", ErrorKind::sharingViolation, 70},
    {"unknownUnit", ErrorKind::unknownUnit, 68},       {"notReady", ErrorKind::driveNotReady, 71},
    {"unknownMedia", ErrorKind::unknownMedia, 72},     {"writeFault", ErrorKind::writeFault, 25},
    {"otherError", ErrorKind::otherIo, 57},           {"noMemory", ErrorKind::outOfMemory, 7},
    // A directory another user could change: refused by every operation,
    // never read as nothing found.
    {"untrusted", ErrorKind::untrusted, 75},
};

// Each operation sets up what it needs, then meets the error on the call
// that does its own work.
struct FaultedOperation {
  const char* label;
  // A plain function pointer, so the lambdas in the table cannot capture; the run, the file system
  // and the error kind reach them as arguments.
  void (*run)(Run& run, MemoryFileSystem& fs, ErrorKind kind);
};

// The error is scripted directly before the call that should meet it. Scripted earlier, it could
// be used up by a preparing call of the same kind, and the operation under test would then
// succeed.
const FaultedOperation faultedOperations[] = {
    {"reading",
     [](Run& run, MemoryFileSystem& fs, ErrorKind kind) {
       fs.putFile(message, "x");
       fs.failNext(MemoryOperation::open, kind);
       openFileChecked(run, message, OpenMode::reading);
     }},
    {"readingIfPresent",
     [](Run& run, MemoryFileSystem& fs, ErrorKind kind) {
       // The file is left missing on purpose: a disk error must be raised even here, where a plain
       // missing file would only give false.
       fs.failNext(MemoryOperation::open, kind);
       FileNumber file = 0;
       openForReadingIfPresent(run, message, file);
     }},
    {"writingExisting",
     [](Run& run, MemoryFileSystem& fs, ErrorKind kind) {
       // With the file present, writing takes the path through open. The next row leaves it
       // missing, so that the same mode gets as far as create.
       fs.putFile(listName, "old");
       fs.failNext(MemoryOperation::open, kind);
       openFileChecked(run, listName, OpenMode::writing);
     }},
    {"writingCreated",
     [](Run& run, MemoryFileSystem& fs, ErrorKind kind) {
       // The open before it is not scripted; it finds no file, which is what leads on to the
       // create that fails.
       fs.failNext(MemoryOperation::create, kind);
       openFileChecked(run, listName, OpenMode::writing);
     }},
    {"update",
     [](Run& run, MemoryFileSystem& fs, ErrorKind kind) {
       fs.putFile(message, "x");
       // A refusal sends update on to its two fallbacks: all three meet it.
       for (int call = 1; call <= 3; ++call) fs.failNext(MemoryOperation::open, kind, call);
       openFileChecked(run, message, OpenMode::update);
     }},
    {"recordRead",
     [](Run& run, MemoryFileSystem& fs, ErrorKind kind) {
       fs.putFile(message, "x");
       const FileNumber file = openFileChecked(run, message, OpenMode::update);
       // Set after the opening, so that the opening succeeds and the read alone fails. The file
       // holds one byte of the 190 asked for, which without the error would be no failure: the
       // rest would be filled with zeros.
       fs.failNext(MemoryOperation::read, kind);
       char header[190];
       readRecord(run, file, 0, header, sizeof header);
     }},
    {"recordWrite",
     [](Run& run, MemoryFileSystem& fs, ErrorKind kind) {
       fs.putFile(message, "x");
       const FileNumber file = openFileChecked(run, message, OpenMode::update);
       // The refusal comes from the record write itself; records do not wait in the line buffer,
       // so no close is needed to bring it out.
       fs.failNext(MemoryOperation::write, kind);
       const char header[190] = {};
       writeRecord(run, file, 0, header, sizeof header);
     }},
    {"lineWriteOut",
     [](Run& run, MemoryFileSystem& fs, ErrorKind kind) {
       const FileNumber file = openFileChecked(run, listName, OpenMode::writing);
       writeFileLine(run, file, "C:\\NET\\1.MSG");
       // The line takes 14 bytes with its line end, far below the 512 that force a write-out. No
       // write has happened yet, and the close below is the first to meet the error.
       fs.failNext(MemoryOperation::write, kind);
       closeFileChecked(run, file);
     }},
    {"byteRead",
     [](Run& run, MemoryFileSystem& fs, ErrorKind kind) {
       fs.putFile(listName, "NONE\r\n");
       const FileNumber file = openFileChecked(run, listName, OpenMode::reading);
       // Relies on the opening not having read ahead: had the bytes been fetched already, readByte
       // would return N and the error would wait unused.
       fs.failNext(MemoryOperation::read, kind);
       readByte(run, file);
     }},
    {"delete",
     [](Run& run, MemoryFileSystem& fs, ErrorKind kind) {
       fs.putFile(message, "x");
       fs.failNext(MemoryOperation::remove, kind);
       deleteFileChecked(run, message);
     }},
    {"lookUp",
     [](Run& run, MemoryFileSystem& fs, ErrorKind kind) {
       fs.putFile(listName, "x");
       // Whichever of the two questions the look-up asks meets the error.
       fs.failNext(MemoryOperation::lookUp, kind);
       fs.failNext(MemoryOperation::findFileNames, kind);
       lookUpOrdinaryFile(run, listName);
     }},
    {"listing",
     [](Run& run, MemoryFileSystem& fs, ErrorKind kind) {
       fs.putFile(message, "x");
       // A file that matches is present, so an empty answer could not pass for a correct listing.
       fs.failNext(MemoryOperation::findFileNames, kind);
       findFirstMatch(run, "C:\\NET\\*.MSG");
     }},
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of the
// type it prints. Without it a failing test would show the row as raw bytes.
void PrintTo(const FaultedOperation& operation, std::ostream* out) { *out << operation.label; }
void PrintTo(const DiskError& error, std::ostream* out) { *out << error.label; }

// FileOperations already derives from the GoogleTest fixture class, so only the parameter
// interface is added; TestWithParam would bring in that base class a second time. The tuple has
// the shape that Combine produces.
class DiskErrorTable
    : public FileOperations,
      public ::testing::WithParamInterface<std::tuple<FaultedOperation, DiskError>> {};

TEST_P(DiskErrorTable, RaisesTheTablesNumber) {
  const auto& [operation, error] = GetParam();
  // The fixture's fs is also the one handed to the row, so the script the row sets is met by the
  // calls that go through run().
  EXPECT_EQ(failureOf([&] { operation.run(run(), fs, error.kind); }), error.number);
}

// Combine pairs the 12 operations with the 9 errors, 108 tests in all. The names join both labels,
// as in reading_writeProtected, and GoogleTest requires them to be unique.
INSTANTIATE_TEST_SUITE_P(Rows, DiskErrorTable,
                         ::testing::Combine(::testing::ValuesIn(faultedOperations), ::testing::ValuesIn(diskErrors)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).label) + "_" +
                                  std::get<1>(info.param).label;
                         });

// --- The three open modes -------------------------------------------------

struct OpenCase {
  const char* label;
  OpenMode mode;
  const char* name;
  // Runs before the opening, on a disk where SetUp has made only C:\NET.
  void (*arrange)(MemoryFileSystem& fs);
  int expected;  // 0: the file opens
};

// For rows where the absence of the file is the point: the disk stays as SetUp left it.
void noSetup(MemoryFileSystem&) {}
void ordinaryFile(MemoryFileSystem& fs) { fs.putFile(message, "old"); }
void readOnlyFile(MemoryFileSystem& fs) { fs.putFile(message, "old").readOnly = true; }
void lockedFile(MemoryFileSystem& fs) { fs.putFile(message, "old").lockedByOtherProgram = true; }
// A directory bearing the file's own name, so that the path exists but cannot be opened as a file.
void directoryInTheWay(MemoryFileSystem& fs) { fs.makeDirectory(message); }
// Answers the next open only. Later opens behave normally again, which matters for update, where
// further attempts follow a refusal.
void openAnswers(MemoryFileSystem& fs, ErrorKind kind) { fs.failNext(MemoryOperation::open, kind); }
// Takes effect only where the mode goes on to create, which writing does when the file is missing;
// the rows using it therefore put no file there.
void createAnswers(MemoryFileSystem& fs, ErrorKind kind) { fs.failNext(MemoryOperation::create, kind); }

// The number depends on the mode as well as on the answer. noDirectoryEntry from open gives 53
// when reading but 67 when writing; a missing file gives 53 when reading but is created when
// writing. One accessDenied ends reading with 75, while update survives it through a fallback. A
// wildcard in the name gives 64 in all three modes, whether or not a matching file exists.
const OpenCase openCases[] = {
    {"reading_opens", OpenMode::reading, message, ordinaryFile, 0},
    {"reading_readOnlyOpens", OpenMode::reading, message, readOnlyFile, 0},
    {"reading_missingDirectory", OpenMode::reading, "C:\\NONE\\1.MSG", noSetup, 76},
    {"reading_noHandle", OpenMode::reading, message,
     [](MemoryFileSystem& fs) { ordinaryFile(fs); openAnswers(fs, ErrorKind::noFreeHandle); }, 67},
    {"reading_accessDenied", OpenMode::reading, message,
     [](MemoryFileSystem& fs) { ordinaryFile(fs); openAnswers(fs, ErrorKind::accessDenied); }, 75},
    {"reading_directory", OpenMode::reading, message, directoryInTheWay, 75},
    {"reading_sharing", OpenMode::reading, message, lockedFile, 70},
    {"reading_missingFile", OpenMode::reading, message, noSetup, 53},
    {"reading_otherRefusal", OpenMode::reading, message,
     [](MemoryFileSystem& fs) { openAnswers(fs, ErrorKind::noDirectoryEntry); }, 53},
    {"reading_wildcard", OpenMode::reading, "C:\\NET\\*.MSG", ordinaryFile, 64},

    {"writing_opensExisting", OpenMode::writing, message, ordinaryFile, 0},
    {"writing_createsMissing", OpenMode::writing, message, noSetup, 0},
    {"writing_missingDirectory", OpenMode::writing, "C:\\NONE\\1.MSG", noSetup, 76},
    {"writing_noHandle", OpenMode::writing, message,
     [](MemoryFileSystem& fs) { ordinaryFile(fs); openAnswers(fs, ErrorKind::noFreeHandle); }, 67},
    {"writing_createNoDirectoryEntry", OpenMode::writing, message,
     [](MemoryFileSystem& fs) { createAnswers(fs, ErrorKind::noDirectoryEntry); }, 67},
    {"writing_createAccessDenied", OpenMode::writing, message,
     [](MemoryFileSystem& fs) { createAnswers(fs, ErrorKind::accessDenied); }, 75},
    {"writing_createFileNotFound", OpenMode::writing, message,
     [](MemoryFileSystem& fs) { createAnswers(fs, ErrorKind::fileNotFound); }, 53},
    {"writing_createOther", OpenMode::writing, message,
     [](MemoryFileSystem& fs) { createAnswers(fs, ErrorKind::diskFull); }, 67},
    {"writing_readOnly", OpenMode::writing, message, readOnlyFile, 75},
    {"writing_directory", OpenMode::writing, message, directoryInTheWay, 75},
    {"writing_sharing", OpenMode::writing, message, lockedFile, 70},
    {"writing_otherRefusal", OpenMode::writing, message,
     [](MemoryFileSystem& fs) { ordinaryFile(fs); openAnswers(fs, ErrorKind::noDirectoryEntry); }, 67},
    {"writing_wildcard", OpenMode::writing, "C:\\NET\\*.MSG", noSetup, 64},

    {"update_opens", OpenMode::update, message, ordinaryFile, 0},
    {"update_readOnlyOpensForReading", OpenMode::update, message, readOnlyFile, 0},
    {"update_writeOnlyAfterRefusal", OpenMode::update, message,
     [](MemoryFileSystem& fs) { ordinaryFile(fs); openAnswers(fs, ErrorKind::accessDenied); }, 0},
    {"update_allRefused", OpenMode::update, message,
     [](MemoryFileSystem& fs) {
       ordinaryFile(fs);
       // The third argument picks which of the coming opens is refused. Refusing only the first
       // would let a fallback succeed, as in the row above; 75 appears once all three have failed.
       for (int call = 1; call <= 3; ++call) fs.failNext(MemoryOperation::open, ErrorKind::accessDenied, call);
     },
     75},
    {"update_directory", OpenMode::update, message, directoryInTheWay, 75},
    {"update_sharing", OpenMode::update, message, lockedFile, 70},
    {"update_missingDirectory", OpenMode::update, "C:\\NONE\\1.MSG", noSetup, 76},
    {"update_noHandle", OpenMode::update, message,
     [](MemoryFileSystem& fs) { ordinaryFile(fs); openAnswers(fs, ErrorKind::noFreeHandle); }, 67},
    {"update_wildcard", OpenMode::update, "C:\\NET\\*.MSG", ordinaryFile, 64},
};

void PrintTo(const OpenCase& c, std::ostream* out) { *out << c.label; }

class OpeningMode : public FileOperations, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpeningMode, OpensOrRaises) {
  const OpenCase& c = GetParam();
  c.arrange(fs);
  // Declared outside the lambda because the number is needed again for the close, after failureOf
  // has returned.
  FileNumber file = 0;
  EXPECT_EQ(failureOf([&] { file = openFileChecked(run(), c.name, c.mode); }), c.expected);
  // On success the file must be counted as open before the test closes it. On failure nothing is
  // closed here, so the zero counts below show that the operation tidied up by itself.
  if (c.expected == 0) {
    EXPECT_EQ(openFileCount(run()), 1u);
    closeFileChecked(run(), file);
  }
  // A refused opening leaves nothing open, also after the fallbacks.
  EXPECT_EQ(openFileCount(run()), 0u);
  // Counted apart from the run's own files: a handle that a fallback left behind would be missing
  // from openFileCount but show up in the file system.
  EXPECT_EQ(fs.openHandleCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, OpeningMode, ::testing::ValuesIn(openCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(FileOperations, WritingCreatesAnOrdinaryFileAndLeavesAnExistingOneUncutUntilWriteOut) {
  const FileNumber created = openFileChecked(run(), listName, OpenMode::writing);
  const testing::MemoryFile* made = fs.file(listName);
  // The file must be there right after the opening, before any line or close; a null pointer here
  // would also crash the next check.
  ASSERT_NE(made, nullptr);
  EXPECT_FALSE(made->readOnly || made->hidden || made->system);
  closeFileChecked(run(), created);

  fs.putFile(message, "old contents");
  const FileNumber existing = openFileChecked(run(), message, OpenMode::writing);
  // Opening alone does not cut the file. The cut belongs to the first write-out, and a close
  // counts as one even when no line was written.
  EXPECT_EQ(fs.file(message)->bytes, "old contents");
  closeFileChecked(run(), existing);
  // Closed without a line: the old contents are gone all the same.
  EXPECT_EQ(fs.file(message)->bytes, "");
}

TEST_F(FileOperations, UpdateOfAReadOnlyFileReadsAndRefusesTheWriteBack) {
  fs.putFile(message, "header").readOnly = true;
  // The file's attribute refuses writing, so update ends up with a file open for reading only. The
  // opening raises nothing, and the caller learns of it at the first write.
  const FileNumber file = openFileChecked(run(), message, OpenMode::update);
  char header[6];
  readRecord(run(), file, 0, header, sizeof header);
  EXPECT_EQ(std::string(header, sizeof header), "header");
  EXPECT_EQ(failureOf([&] { writeRecord(run(), file, 0, "HEADER", 6); }), 75);
  EXPECT_EQ(fs.file(message)->bytes, "header");
}

TEST_F(FileOperations, UpdateFallingBackToWritingOnlyStillWrites) {
  fs.putFile(message, "header");
  // A single refusal, so the second open is the one that succeeds. The write working afterwards
  // shows that this first fallback gives write access; reading alone is left for later.
  fs.failNext(MemoryOperation::open, ErrorKind::accessDenied);
  const FileNumber file = openFileChecked(run(), message, OpenMode::update);
  writeRecord(run(), file, 0, "HEADER", 6);
  EXPECT_EQ(fs.file(message)->bytes, "HEADER");
}

TEST_F(FileOperations, UpdateNeverCreatesAMissingFile) {
  EXPECT_NE(failureOf([&] { openFileChecked(run(), message, OpenMode::update); }), 0);
  EXPECT_FALSE(fs.exists(message));
  // Checking the calls too catches a file that was created and then removed, which the check
  // before it would miss.
  EXPECT_EQ(fs.callCount(MemoryOperation::create), 0);
}

TEST_F(FileOperations, ReadingIfPresentIsQuietOnlyForAMissingFile) {
  FileNumber file = 0;
  // False means only that the file is missing. The calls below show that a missing directory and a
  // lock are still raised, as 76 and 70.
  EXPECT_FALSE(openForReadingIfPresent(run(), message, file));
  EXPECT_EQ(openFileCount(run()), 0u);
  EXPECT_EQ(failureOf([&] { openForReadingIfPresent(run(), "C:\\NONE\\1.MSG", file); }), 76);
  fs.putFile(message, "x").lockedByOtherProgram = true;
  EXPECT_EQ(failureOf([&] { openForReadingIfPresent(run(), message, file); }), 70);
  // Puts a fresh file in place of the locked one; with the lock still set, the next call would
  // raise 70 again.
  fs.putFile(message, "x");
  EXPECT_TRUE(openForReadingIfPresent(run(), message, file));
  EXPECT_EQ(readByte(run(), file), 'x');
}

// A write-protected diskette reads as usual; everything that writes is refused with 70.
TEST_F(FileOperations, WriteProtectedDiskReadsButRefusesEveryWrite) {
  fs.putFile(message, "header");
  fs.putFile(listName, "C:\\NET\\1.MSG\r\n");
  // A lasting state of the drive, unlike failNext, which is used up. It is set after the files are
  // put in place and holds for the rest of the test.
  fs.setDriveState('C', ErrorKind::writeProtected);

  EXPECT_EQ(findFirstMatch(run(), "C:\\NET\\*.MSG"), "1.MSG");
  EXPECT_TRUE(lookUpOrdinaryFile(run(), message));
  // Update opens without complaint on such a disk, and the refusal appears only at the write
  // below. A caller cannot take a successful opening as proof that it may write.
  const FileNumber file = openFileChecked(run(), message, OpenMode::update);
  char header[6];
  readRecord(run(), file, 0, header, sizeof header);
  EXPECT_EQ(failureOf([&] { writeRecord(run(), file, 0, "HEADER", 6); }), 70);
  closeFileChecked(run(), file);

  EXPECT_EQ(failureOf([&] { deleteFileChecked(run(), message); }), 70);
  // The file is missing, so the opening has to create it, which already writes to the disk: 70
  // comes at once.
  EXPECT_EQ(failureOf([&] { openFileChecked(run(), "C:\\NEW.$$$", OpenMode::writing); }), 70);
  // This file exists, so opening it changes nothing on the disk and adding a line only fills the
  // buffer. The refusal is therefore raised by the close.
  const FileNumber list = openFileChecked(run(), listName, OpenMode::writing);
  writeFileLine(run(), list, "NONE");
  EXPECT_EQ(failureOf([&] { closeFileChecked(run(), list); }), 70);
  // The old contents survive: the cut that comes before a write-out was refused as well.
  EXPECT_EQ(fs.file(listName)->bytes, "C:\\NET\\1.MSG\r\n");
  EXPECT_EQ(fs.file(message)->bytes, "header");
}

// --- Records -------------------------------------------------------------

TEST_F(FileOperations, RecordReadFillsWhatTheFileLacksWithZeros) {
  std::string holds;
  // Changing letters instead of one repeated character, so that bytes read from a wrong offset do
  // not compare equal.
  for (int i = 0; i < 300; ++i) holds += static_cast<char>('A' + i % 26);
  struct Case {
    std::size_t fileSize;
    std::uint64_t offset;
  } cases[] = {{0, 0}, {10, 0}, {189, 0}, {190, 0}, {300, 0}, {300, 200}, {100, 150}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.fileSize) + " bytes at " + ::testing::PrintToString(c.offset));
    fs.putFile(message, holds.substr(0, c.fileSize));
    const FileNumber file = openFileChecked(run(), message, OpenMode::update);
    // Filled with a byte that is neither a letter nor zero, so that any part the read leaves
    // untouched shows up in the comparison.
    std::string buffer(190, '\xAA');
    readRecord(run(), file, c.offset, buffer.data(), buffer.size());
    // The test on the offset is needed because substr throws when the start lies beyond the end,
    // as it would for 150 in a file of 100 bytes.
    std::string expected = c.offset < c.fileSize ? holds.substr(c.offset, c.fileSize - c.offset) : "";
    // Cuts or pads to the record size. With 300 bytes at offset 0 only the first 190 remain; at
    // offset 200 there are 100 letters and 90 zeros; for 100 bytes at offset 150 all 190 are
    // zeros.
    expected.resize(190, '\0');
    EXPECT_EQ(buffer, expected);
    closeFileChecked(run(), file);
  }
}

TEST_F(FileOperations, RecordWriteFailures) {
  struct Case {
    const char* label;
    void (*arrange)(MemoryFileSystem& fs);
    int expected;
  } cases[] = {
      {"short write", [](MemoryFileSystem& fs) { fs.setFreeBytes('C', 100); }, 61},
      {"disk full", [](MemoryFileSystem& fs) { fs.failNext(MemoryOperation::write, ErrorKind::diskFull); }, 61},
      {"refused", [](MemoryFileSystem& fs) { fs.failNext(MemoryOperation::write, ErrorKind::accessDenied); }, 75},
      {"locked", [](MemoryFileSystem& fs) { fs.failNext(MemoryOperation::write, ErrorKind::sharingViolation); },
       70},
  };
  const std::string header(190, 'H');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs.putFile(message, "");
    const FileNumber file = openFileChecked(run(), message, OpenMode::update);
    // Arranged after the opening, so that the error or the lack of space meets the record write.
    c.arrange(fs);
    EXPECT_EQ(failureOf([&] { writeRecord(run(), file, 0, header.data(), header.size()); }), c.expected);
    closeFileChecked(run(), file);
    // The limit on free space stays until it is lifted, and left at 100 it would spoil the cases
    // that follow. The scripted errors need no such reset, as the write has used them up.
    fs.setFreeBytes('C', UINT64_MAX);
  }
  // What fitted stays written.
  fs.putFile(message, "");
  fs.setFreeBytes('C', 100);
  const FileNumber file = openFileChecked(run(), message, OpenMode::update);
  // The number was checked in the loop above; here failureOf only keeps the expected failure from
  // ending the test. Of the 190 bytes, the 100 that had room remain in the file.
  failureOf([&] { writeRecord(run(), file, 0, header.data(), header.size()); });
  EXPECT_EQ(fs.file(message)->bytes, std::string(100, 'H'));
}

// --- Lines through the output buffer -------------------------------------

// The bytes of lines as a text file holds them.
std::string fileLines(const std::vector<std::string>& lines) { return testing::consoleLines(lines); }

TEST_F(FileOperations, NothingReachesTheFileBeforeTheBufferFillsOrTheFileCloses) {
  // Longer than everything written below, 513 bytes in all, so old contents that were not cut
  // would still show at the end.
  fs.putFile(listName, std::string(1000, 'o'));
  const FileNumber file = openFileChecked(run(), listName, OpenMode::writing);
  const std::string line(252, 'a');  // two lines of 254 bytes: 508
  writeFileLine(run(), file, line);
  writeFileLine(run(), file, line);
  writeFileLine(run(), file, "b");  // 511
  // At 511 bytes the buffer has room for one more, so neither the write nor the cut may have
  // happened.
  EXPECT_EQ(fs.callCount(MemoryOperation::write), 0);
  EXPECT_EQ(fs.callCount(MemoryOperation::truncate), 0);
  EXPECT_EQ(fs.file(listName)->bytes, std::string(1000, 'o'));

  // The buffer fills at 512: exactly 512 bytes go out, the old contents
  // having been cut first; the rest waits for the close.
  writeFileLine(run(), file, "");
  const std::string all = fileLines({line, line, "b", ""});
  EXPECT_EQ(fs.file(listName)->bytes, all.substr(0, 512));
  closeFileChecked(run(), file);
  EXPECT_EQ(fs.file(listName)->bytes, all);
}

TEST_F(FileOperations, ABufferFilledExactlyIsWrittenOutAtOnce) {
  const FileNumber file = openFileChecked(run(), listName, OpenMode::writing);
  // 510 characters and the line end make exactly 512. The write-out must happen now, not when a
  // further byte arrives.
  writeFileLine(run(), file, std::string(510, 'a'));
  EXPECT_EQ(fs.file(listName)->bytes.size(), 512u);
  // The buffer is empty at this point. The close must not cut the file as it does for one that was
  // never written out, or the 512 bytes would be lost.
  closeFileChecked(run(), file);
  EXPECT_EQ(fs.file(listName)->bytes, fileLines({std::string(510, 'a')}));
}

TEST_F(FileOperations, ALineLongerThanTheBufferGoesOutInPiecesUnchanged) {
  std::string line;
  // The digits repeat every 10 bytes, which does not divide 512, so a piece that is doubled,
  // dropped or out of order changes the text.
  for (int i = 0; i < 1300; ++i) line += static_cast<char>('0' + i % 10);
  const FileNumber file = openFileChecked(run(), listName, OpenMode::writing);
  writeFileLine(run(), file, line);
  // The line has 1302 bytes with its line end. Two full buffers, 1024 bytes, go out during the
  // call; the other 278 wait for the close.
  EXPECT_EQ(fs.file(listName)->bytes, line.substr(0, 1024));
  closeFileChecked(run(), file);
  EXPECT_EQ(fs.file(listName)->bytes, line + "\r\n");
}

// Many lines at once: what writeFileLine gives line by line, in at most
// two writes, the buffer-fulls at once and the rest at the close; a disk
// that fills keeps the same part of them.
TEST_F(FileOperations, LinesWrittenAtOnceReachTheFileAsLineByLine) {
  // The sets cover no lines at all, a few bytes, exactly one buffer, a line longer than the
  // buffer, and 300 short lines of 17 bytes each, 5100 together.
  const std::vector<std::string> lineSets[] = {
      {}, {"A"}, {std::string(510, 'a')}, {std::string(1300, 'b'), "c"}, std::vector<std::string>(300, "C:\\NET\\1234.msg")};
  for (const std::vector<std::string>& lines : lineSets) {
    // No room at all, one byte less than a full buffer, room for two buffers and part of a third,
    // and more than any set needs.
    for (const std::uint64_t room : {std::uint64_t{0}, std::uint64_t{511}, std::uint64_t{1500}, std::uint64_t{1} << 40}) {
      SCOPED_TRACE(::testing::Message() << lines.size() << " lines, room " << room);
      // Writes the same lines in one of the two ways and returns the number raised with the final
      // bytes, so that both ways can be compared as a whole.
      const auto written = [&](bool atOnce, int& writes) {
        // Both passes must start from the same contents, otherwise the second would see what the
        // first had written.
        fs.putFile(listName, "old");
        fs.setFreeBytes('C', room);
        const int writesBefore = fs.callCount(MemoryOperation::write);
        const int failed = failureOf([&] {
          const FileNumber file = openFileChecked(run(), listName, OpenMode::writing);
          if (atOnce) {
            writeFileLines(run(), file, lines);
          } else {
            for (const std::string& line : lines) writeFileLine(run(), file, line);
          }
          closeFileChecked(run(), file);
        });
        writes = fs.callCount(MemoryOperation::write) - writesBefore;
        // A failure leaves the lambda above before its close is reached, or comes from that close.
        // This releases the file in either case, so that the next pass can open it, and the bytes
        // are read only afterwards.
        closeAllFiles(run());
        return std::make_pair(failed, fs.file(listName)->bytes);
      };
      int writesAtOnce = 0;
      int writesByLine = 0;
      const auto atOnce = written(true, writesAtOnce);
      EXPECT_EQ(atOnce, written(false, writesByLine));
      // With a failure the contents depend on the room, and agreement between the two ways is all
      // that is asked. Without one, the file must hold exactly the lines.
      if (atOnce.first == 0) {
        EXPECT_EQ(atOnce.second, fileLines(lines));
        // For the 300 lines that means 9 full buffers, 4608 bytes, in a single write and the last
        // 492 at the close.
        EXPECT_LE(writesAtOnce, 2);
      }
    }
  }
}

TEST_F(FileOperations, AWriteOutFailureIsRaisedWhenTheBufferGoesOutNotWhenALineIsAdded) {
  struct Case {
    const char* label;
    void (*arrange)(MemoryFileSystem& fs);
    int expected;
    std::size_t bytesKept;  // what stays in the file
  } cases[] = {
      {"short write", [](MemoryFileSystem& fs) { fs.setFreeBytes('C', 300); }, 61, 300},
      {"refused", [](MemoryFileSystem& fs) { fs.failNext(MemoryOperation::write, ErrorKind::accessDenied); }, 75, 0},
      {"locked", [](MemoryFileSystem& fs) { fs.failNext(MemoryOperation::write, ErrorKind::sharingViolation); }, 70,
       0},
  };
  // 98 characters and the line end.
  const std::string line(98, 'p');  // 100 bytes a line
  const std::string all = fileLines({line, line, line, line, line, line});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    {
      SCOPED_TRACE("when the buffer fills");
      // Each half begins with a new run, because a failed write-out can leave the file open with
      // its lines still held.
      startFreshRun();
      fs.putFile(listName, "");
      const FileNumber file = openFileChecked(run(), listName, OpenMode::writing);
      c.arrange(fs);
      // Five lines make 500 bytes, which still fit in the buffer, so adding them must not fail
      // although the disk would already refuse.
      for (int i = 0; i < 5; ++i) EXPECT_EQ(failureOf([&] { writeFileLine(run(), file, line); }), 0);
      // The sixth line brings the total to 600 and passes 512, so this call has to write and meets
      // the error. With 300 bytes free, the first 300 of the buffer stay in the file.
      EXPECT_EQ(failureOf([&] { writeFileLine(run(), file, line); }), c.expected);
      EXPECT_EQ(fs.file(listName)->bytes, all.substr(0, c.bytesKept));
      fs.setFreeBytes('C', UINT64_MAX);
    }
    {
      SCOPED_TRACE("when the file closes");
      startFreshRun();
      fs.putFile(listName, "");
      const FileNumber file = openFileChecked(run(), listName, OpenMode::writing);
      c.arrange(fs);
      // Four lines, 400 bytes, never fill the buffer; the close makes the first write and is the
      // call that raises.
      for (int i = 0; i < 4; ++i) EXPECT_EQ(failureOf([&] { writeFileLine(run(), file, line); }), 0);
      EXPECT_EQ(failureOf([&] { closeFileChecked(run(), file); }), c.expected);
      EXPECT_EQ(fs.file(listName)->bytes, all.substr(0, c.bytesKept));
      fs.setFreeBytes('C', UINT64_MAX);
    }
  }
}

TEST_F(FileOperations, ClosingAllFilesWritesOutWhatIsBufferedAndReportsTheFirstFailure) {
  const FileNumber first = openFileChecked(run(), "C:\\A.$$$", OpenMode::writing);
  const FileNumber second = openFileChecked(run(), "C:\\B.$$$", OpenMode::writing);
  writeFileLine(run(), first, "first");
  writeFileLine(run(), second, "second");
  fs.putFile(message, "x");
  // An opened file with no lines waiting, to show that closing them all is not limited to files
  // for writing.
  openFileChecked(run(), message, OpenMode::update);
  // closeAllFiles returns the number instead of raising it, so one failure cannot stop it from
  // reaching the remaining files.
  EXPECT_EQ(closeAllFiles(run()), 0);
  EXPECT_EQ(fs.file("C:\\A.$$$")->bytes, "first\r\n");
  EXPECT_EQ(fs.file("C:\\B.$$$")->bytes, "second\r\n");
  EXPECT_EQ(openFileCount(run()), 0u);
  EXPECT_EQ(fs.openHandleCount(), 0u);

  // One write-out fails: its number is reported, the other file is still
  // written and every file is closed.
  const FileNumber third = openFileChecked(run(), "C:\\A.$$$", OpenMode::writing);
  const FileNumber fourth = openFileChecked(run(), "C:\\B.$$$", OpenMode::writing);
  writeFileLine(run(), third, "third");
  writeFileLine(run(), fourth, "fourth");
  // Only one write fails, whichever file is written out first.
  fs.failNext(MemoryOperation::write, ErrorKind::writeFault);
  EXPECT_EQ(closeAllFiles(run()), 25);
  const std::string a = fs.file("C:\\A.$$$")->bytes;
  const std::string b = fs.file("C:\\B.$$$")->bytes;
  // The order in which files are closed is left open, so either may be the one that failed. That
  // file is empty because its old contents were cut before the failing write.
  EXPECT_TRUE((a.empty() && b == "fourth\r\n") || (a == "third\r\n" && b.empty())) << a << "|" << b;
  EXPECT_EQ(openFileCount(run()), 0u);
  EXPECT_EQ(fs.openHandleCount(), 0u);
}

TEST_F(FileOperations, EndProgramWritesOutTheLinesOfAFileStillOpen) {
  // Runs the body as a whole program on this test's fs and gathers its exit code and console
  // output, so the files can be inspected after the program has ended.
  const testing::RunResult ended = testing::runInProcess(fs, [](dravolk::Run& run) {
    const FileNumber list = openFileChecked(run, "DV.$$$", OpenMode::writing);
    writeFileLine(run, list, message);
    // The list is deliberately not closed first; its line is still in the buffer and reaches the
    // disk only through the end of the program.
    endProgram(run, 1);
  });
  EXPECT_EQ(ended.exitCode, 1);
  EXPECT_EQ(ended.output, "");
  EXPECT_EQ(fs.file("C:\\DV.$$$")->bytes, "C:\\NET\\1.MSG\r\n");

  // A failure halfway: the trap reports it and the lines so far stay.
  const testing::RunResult failed = testing::runInProcess(fs, [](dravolk::Run& run) {
    const FileNumber list = openFileChecked(run, "DV.$$$", OpenMode::writing);
    writeFileLine(run, list, message);
    // The file is missing, so this raises 53 and nothing in the body catches it. The trap reports
    // it and the exit code becomes 255.
    openFileChecked(run, "C:\\NET\\2.MSG", OpenMode::reading);
  });
  EXPECT_EQ(failed.exitCode, 255);
  EXPECT_EQ(failed.output, trapLines(53));
  EXPECT_EQ(fs.file("C:\\DV.$$$")->bytes, "C:\\NET\\1.MSG\r\n");
  EXPECT_EQ(fs.openHandleCount(), 0u);
}

TEST_F(FileOperations, AWriteOutFailingAfterTheTrapIsReportedByTheHostAndEndsWith255) {
  const testing::RunResult failed = testing::runInProcess(fs, [this](dravolk::Run& run) {
    const FileNumber list = openFileChecked(run, "DV.$$$", OpenMode::writing);
    writeFileLine(run, list, message);
    // The line is already buffered, so the lack of space goes unnoticed until the run ends and the
    // list is written out. The failed opening below comes first and gets the ordinary trap report.
    fs.setFreeBytes('C', 0);
    openFileChecked(run, "C:\\NET\\2.MSG", OpenMode::reading);
  });
  EXPECT_EQ(failed.exitCode, 255);
  const std::string trap = trapLines(53);
  // Asserted because the text after the trap is cut out next, and that needs output at least this
  // long.
  ASSERT_EQ(failed.output.substr(0, trap.size()), trap);
  const std::string late = failed.output.substr(trap.size());
  const std::string lead = "\r\nDisk full in module DRAVOLK at address ";
  // Compares only the fixed beginning; the address that follows may differ, so the end is checked
  // just for its line break.
  EXPECT_EQ(late.substr(0, lead.size()), lead) << late;
  EXPECT_EQ(late.substr(late.size() - 2), "\r\n");
  EXPECT_EQ(fs.openHandleCount(), 0u);
}

// --- Files that close themselves -----------------------------------------

TEST_F(FileOperations, AFileReadOrUpdatedIsClosedWhereItsScopeEnds) {
  fs.putFile(message, std::string(190, 'x'));
  for (const OpenMode mode : {OpenMode::reading, OpenMode::update}) {
    {
      // The object owns the open file. The inner braces end its life before the counts below are
      // taken, and for these two modes that alone closes it.
      const OpenedFile file = openFile(run(), message, mode);
      EXPECT_EQ(fs.openHandleCount(), 1u);
    }
    EXPECT_EQ(fs.openHandleCount(), 0u);
    EXPECT_EQ(openFileCount(run()), 0u);
  }
  {
    const std::optional<OpenedFile> present = openFileIfPresent(run(), message);
    ASSERT_TRUE(present.has_value());
    // A missing file gives an empty optional and opens nothing, so the handle count below is still
    // that of the first file.
    EXPECT_FALSE(openFileIfPresent(run(), "C:\\NET\\2.MSG").has_value());
    EXPECT_EQ(fs.openHandleCount(), 1u);
  }
  EXPECT_EQ(fs.openHandleCount(), 0u);
}

TEST_F(FileOperations, AFileClosedByNumberIsNotClosedAgainWhenItsObjectGoes) {
  fs.putFile(message, "x");
  fs.putFile(listName, "y");
  // Held in an optional so that the test can destroy the object at a chosen moment, after its
  // number has been given to another file.
  std::optional<OpenedFile> first(openFile(run(), message, OpenMode::reading));
  closeFileChecked(run(), first->number());
  // The next file takes the same number; the first one's object must not
  // close it.
  const FileNumber second = openFileChecked(run(), listName, OpenMode::reading);
  // The test proves something only if the number really is reused, hence the assertion before the
  // object goes.
  ASSERT_EQ(second, first->number());
  first.reset();
  EXPECT_EQ(openFileCount(run()), 1u);
  // Reading y shows that the number still belongs to the second file and that it is usable, not
  // merely counted.
  EXPECT_EQ(readByte(run(), second), 'y');
  closeFileChecked(run(), second);
}

TEST_F(FileOperations, AFileAFailurePassesIsClosedByEndProgramAfterTheTrapsReport) {
  fs.putFile(message, std::string(190, 'x'));
  // Thrown in place of ending the process, so that control returns to the test once the run has
  // finished.
  struct Ended {};
  std::vector<std::size_t> openWhileReporting;
  RunOptions options;
  // Called while the report is being printed, which lets the test see how many handles are open at
  // that very time.
  options.consoleWriter = [this, &openWhileReporting](std::string_view) {
    openWhileReporting.push_back(fs.openHandleCount());
  };
  options.consoleWidth = 80;
  options.processEnd = [](int) { throw Ended{}; };
  dravolk::Run failing(fs, std::move(options));
  try {
    try {
      const OpenedFile file = openFile(failing, message, OpenMode::update);
      // The exception destroys the file object before the handler below runs. The object must
      // therefore notice that a failure is passing and leave the file open, or the report would be
      // printed with no handle open.
      raiseFailure(failure::diskFull);
    } catch (const Failure& raised) {
      reportFatalFailure(failing, raised.number);
    }
  } catch (const Ended&) {
  }
  // Without a single recorded write the loop after it would pass without checking anything.
  ASSERT_FALSE(openWhileReporting.empty());
  for (const std::size_t open : openWhileReporting) EXPECT_EQ(open, 1u);
  EXPECT_EQ(fs.openHandleCount(), 0u);
}

TEST_F(FileOperations, AFileForWritingThatAFailurePassesIsWrittenOutByEndProgram) {
  // Its lines reach the file after the trap's report, as the run leaves
  // it; a file for writing that was never closed is endProgram's too.
  for (const bool failing : {true, false}) {
    SCOPED_TRACE(failing ? "a failure" : "never closed");
    const testing::RunResult ended = testing::runInProcess(fs, [failing](dravolk::Run& run) {
      {
        const OpenedFile list = openFile(run, "DV.$$$", OpenMode::writing);
        writeFileLine(run, list.number(), message);
        // When this raises, the rest of the body is skipped and the trap ends the run with 255.
        // Otherwise control reaches endProgram below and the code is 1.
        if (failing) raiseFailure(failure::diskFull);
      }
      // The object is gone but the file is still open: unlike one for reading or update, a file
      // for writing is not closed at the end of its scope.
      EXPECT_EQ(openFileCount(run), 1u);
      endProgram(run, 1);
    });
    EXPECT_EQ(ended.exitCode, failing ? 255 : 1);
    EXPECT_EQ(ended.output, failing ? trapLines(61) : "");
    ASSERT_NE(fs.file(listName), nullptr);
    EXPECT_EQ(fs.file(listName)->bytes, "C:\\NET\\1.MSG\r\n");
    EXPECT_EQ(fs.openHandleCount(), 0u);
  }
}

TEST_F(FileOperations, CloseRaisesWhatWritingOutFailsWith) {
  OpenedFile list = openFile(run(), listName, OpenMode::writing);
  writeFileLine(run(), list.number(), message);
  fs.setFreeBytes('C', 0);
  // An explicit close can raise, so a caller who needs to know that the lines arrived has to call
  // it.
  EXPECT_EQ(failureOf([&] { list.close(); }), 61);
  // The lines are still held; endProgram tries once more.
  EXPECT_EQ(openFileCount(run()), 1u);
  // The second attempt fails with the same number, but this time the file is given up and its
  // handle released.
  EXPECT_EQ(closeAllFiles(run()), 61);
  EXPECT_EQ(fs.openHandleCount(), 0u);
}

// --- Sequential bytes ----------------------------------------------------

TEST_F(FileOperations, ReadByteAndPeekByteGiveEveryByteThenMinusOne) {
  std::string large;
  // Runs through the values 0 to 250. The period of 251 does not line up with blocks of a power of
  // two, so a block skipped or delivered twice shows up.
  for (int i = 0; i < 10000; ++i) large += static_cast<char>(i % 251);
  // The two-byte string needs its explicit length because it holds a zero byte. Its 0xFF must come
  // back as 255; read as a signed value it would be -1 and look like the end of the file.
  const std::string contents[] = {"", "A", std::string("\xFF\x00", 2), "NONE\r\n", large};
  for (const std::string& holds : contents) {
    SCOPED_TRACE(holds.size());
    fs.putFile(listName, holds);
    const FileNumber file = openFileChecked(run(), listName, OpenMode::reading);
    std::string read;
    for (int peeked = peekByte(run(), file); peeked != -1; peeked = peekByte(run(), file)) {
      // Peeking must not move on: the byte read next has to be the one just peeked.
      ASSERT_EQ(readByte(run(), file), peeked);
      read += static_cast<char>(peeked);
    }
    EXPECT_EQ(read, holds);
    // The end can be asked for repeatedly, by either call, and keeps giving -1.
    EXPECT_EQ(readByte(run(), file), -1);
    EXPECT_EQ(readByte(run(), file), -1);
    EXPECT_EQ(peekByte(run(), file), -1);
    closeFileChecked(run(), file);
  }
}

TEST_F(FileOperations, ClosingAFileNotOpenDoesNothing) {
  fs.putFile(message, "x");
  const FileNumber file = openFileChecked(run(), message, OpenMode::reading);
  closeFileChecked(run(), file);
  EXPECT_EQ(failureOf([&] { closeFileChecked(run(), file); }), 0);
  // A number that was never opened is ignored in the same way as one already closed.
  EXPECT_EQ(failureOf([&] { closeFileChecked(run(), 99); }), 0);
  // Only the first close reached the file system. A second could otherwise hit a file that has
  // since been given the same handle.
  EXPECT_EQ(fs.callCount(MemoryOperation::close), 1);
}

// --- Delete, look-up and listing -----------------------------------------

struct EntryCase {
  const char* label;
  void (*arrange)(MemoryFileSystem& fs);
  const char* name;
  int deleteFailure;  // what deleteFileChecked raises; 0: the file goes
  bool ordinary;      // what lookUpOrdinaryFile answers
};

// Hidden and system files and directories count as not found, so the delete gives 53 although the
// entry exists. A read-only file is ordinary to the look-up, and only its deletion is refused,
// with 75. A missing directory also gives 53 here, because the look-up finds nothing before any
// removal is tried.
const EntryCase entryCases[] = {
    {"ordinary", ordinaryFile, message, 0, true},
    {"otherCase", ordinaryFile, "c:\\net\\1.msg", 0, true},
    {"readOnly", readOnlyFile, message, 75, true},
    {"hidden", [](MemoryFileSystem& fs) { fs.putFile(message).hidden = true; }, message, 53, false},
    {"system", [](MemoryFileSystem& fs) { fs.putFile(message).system = true; }, message, 53, false},
    {"directory", directoryInTheWay, message, 53, false},
    {"missingFile", noSetup, message, 53, false},
    {"missingDirectory", noSetup, "C:\\NONE\\1.MSG", 53, false},
};

void PrintTo(const EntryCase& c, std::ostream* out) { *out << c.label; }

class DirectoryEntry : public FileOperations, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(DirectoryEntry, LookUpAndDelete) {
  const EntryCase& c = GetParam();
  c.arrange(fs);
  // Taken first, since the delete below may change it; a hidden file exists here although the
  // look-up answers false.
  const bool existedBefore = fs.exists(c.name);
  EXPECT_EQ(lookUpOrdinaryFile(run(), c.name), c.ordinary);
  EXPECT_EQ(failureOf([&] { deleteFileChecked(run(), c.name); }), c.deleteFailure);
  // An entry remains exactly when it was there and the delete was refused. For a missing file both
  // sides are false.
  EXPECT_EQ(fs.exists(c.name), existedBefore && c.deleteFailure != 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, DirectoryEntry, ::testing::ValuesIn(entryCases),
                         [](const auto& info) { return std::string(info.param.label); });

// A file the look-up still knew, whose directory went since: the path is
// gone, not the file alone.
TEST_F(FileOperations, DeleteInADirectoryGoneSinceTheLookUpGives76) {
  fs.putFile(message, "x");
  // Only the removal fails, after the look-up has found the file. That is what separates this 76
  // from the 53 of the missingDirectory row.
  fs.failNext(MemoryOperation::remove, ErrorKind::pathNotFound);
  EXPECT_EQ(failureOf([&] { deleteFileChecked(run(), message); }), 76);
}

TEST_F(FileOperations, DeleteRefusedBySystemGives75) {
  fs.putFile(message, "x");
  fs.failNext(MemoryOperation::remove, ErrorKind::accessDenied);
  EXPECT_EQ(failureOf([&] { deleteFileChecked(run(), message); }), 75);
  EXPECT_TRUE(fs.exists(message));
}

std::vector<std::string> allMatches(Run& run, std::string_view pattern) {
  std::vector<std::string> names;
  // The run itself remembers where the listing stands, so only one can be in progress and
  // findNextMatch needs no pattern. An empty name marks the end.
  for (std::string name = findFirstMatch(run, pattern); !name.empty(); name = findNextMatch(run)) names.push_back(name);
  return names;
}

TEST_F(FileOperations, ListingGivesOrdinaryMatchesThenNothing) {
  fs.putFile("C:\\NET\\12.MSG");
  fs.putFile("C:\\NET\\3.msg");
  fs.putFile("C:\\NET\\5.MSG").hidden = true;
  fs.putFile("C:\\NET\\6.MSG").system = true;
  fs.putFile("C:\\NET\\7.MSG").readOnly = true;
  fs.makeDirectory("C:\\NET\\8.MSG");
  fs.putFile("C:\\NET\\README.TXT");
  // Its extension merely begins with MSG; a match has to cover the whole name.
  fs.putFile("C:\\NET\\9.MSGX");

  // Read-only files are listed, while hidden and system files and directories are left out. 3.msg
  // matches regardless of case and comes back in the spelling it was stored with.
  EXPECT_EQ(allMatches(run(), "C:\\NET\\*.MSG"), (std::vector<std::string>{"12.MSG", "3.msg", "7.MSG"}));
  EXPECT_EQ(findNextMatch(run()), "");
  // A new listing starts from the first match again.
  EXPECT_EQ(findFirstMatch(run(), "c:\\net\\*.msg"), "12.MSG");
  // The question mark stands for one character, so 12.MSG fits and 3.msg does not.
  EXPECT_EQ(allMatches(run(), "C:\\NET\\1?.MSG"), (std::vector<std::string>{"12.MSG"}));

  // No match, a missing directory and a file used as a directory all give an empty listing and
  // raise nothing.
  struct Empty {
    const char* pattern;
  } empty[] = {{"C:\\NET\\*.PKT"}, {"C:\\NONE\\*.MSG"}, {"C:\\NET\\12.MSG\\*.*"}};
  for (const Empty& c : empty) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(findFirstMatch(run(), c.pattern), "");
    EXPECT_EQ(findNextMatch(run()), "");
  }
  // A directory name containing a plus sign is refused as a bad name, 64, and not treated as a
  // directory that is missing.
  EXPECT_EQ(failureOf([&] { findFirstMatch(run(), "C:\\N+T\\*.MSG"); }), 64);
}

// A directory that can be entered but not read: its listing fails as the
// refusal it is (Init would otherwise write NONE over its messages), a
// pattern looked up there too; a name is still found as it is.
TEST_F(FileOperations, AListingRefusedIsAFailureNotAnEmptyListing) {
  fs.putFile("C:\\NET\\1.MSG");
  // The file is put in place before this, so an empty result would be wrong as well as quiet.
  fs.setUnreadable("C:\\NET");
  EXPECT_EQ(failureOf([&] { findFirstMatch(run(), "C:\\NET\\*.MSG"); }), 75);
  EXPECT_EQ(failureOf([&] { lookUpOrdinaryFile(run(), "C:\\NET\\1*.MSG"); }), 75);
  EXPECT_TRUE(lookUpOrdinaryFile(run(), message));
}

}  // namespace
}  // namespace dravolk
