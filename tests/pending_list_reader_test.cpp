/*
 * Writes the bytes of a pending list into a memory file system, reads them back with
 * readPendingList and compares what came out. readList folds the three possible outcomes, entries,
 * NONE or a failure, into one ReadResult, so a table row needs just the bytes and the expected
 * result. The entry rules are run again with very small read-ahead sizes, each case in its own
 * run. Further tests cover the size of the list, its failures and the agreement of
 * readsBackAsListed with the reader. The last ones check fileExists and deleteFile on the same
 * file system.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "control/failure.h"
#include "control/files.h"
#include "control/run_context.h"
#include "passes/pending_list.h"
#include "support/memory_file_system.h"
#include "support/program_run.h"

namespace dravolk {
namespace {

using testing::MemoryFileSystem;
using testing::MemoryOperation;

using namespace std::string_literals;

// What reading DV.$$$ came to: the entries, the NONE outcome or a failure.
struct ReadResult {
  bool none = false;
  std::vector<std::string> entries;
  // 0 means that no failure was raised. The entries stay empty after a failure and after NONE.
  int failureNumber = 0;
  bool operator==(const ReadResult&) const = default;
};

// PrintToString escapes the entries, as some of them hold CR, LF or tabs that would garble the
// message.
void PrintTo(const ReadResult& result, std::ostream* out) {
  if (result.failureNumber) {
    *out << "failure " << result.failureNumber;
  } else if (result.none) {
    *out << "none";
  } else {
    *out << result.entries.size() << " entries:";
    for (const std::string& entry : result.entries) *out << " [" << ::testing::PrintToString(entry) << "]";
  }
}

// This and the two definitions below fill ReadResult by position, so its fields must keep the
// order none, entries, failureNumber.
ReadResult listed(std::vector<std::string> entries) { return {false, std::move(entries), 0}; }
const ReadResult none{true, {}, 0};
ReadResult failed(int number) { return {false, {}, number}; }

class PendingListReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { startFreshRun(); }
  void TearDown() override { current.reset(); }
  // Each case reads in a run of its own, which starts with the read-ahead
  // given.
  void startFreshRun(std::size_t firstReadAhead = usualFirstReadAhead) {
    // Just the run is replaced. fileSystem stays, and with it the files put there before.
    current.reset();
    RunOptions options;
    options.firstReadAhead = firstReadAhead;
    current.emplace(fileSystem, std::move(options));
  }

  // Puts the bytes in place of an earlier DV.$$$ and reads them in the current run. The caller
  // starts a fresh run where one is needed; readList does not.
  ReadResult readList(const std::string& bytes, int* slotsAfter = nullptr) {
    fileSystem.putFile("C:\\DV.$$$", bytes);
    PathList paths = createPathList();
    ReadResult result;
    try {
      // No list has a count of -1, so a reader that forgets to set the count fails the comparison
      // with the slots.
      int count = -1;
      // On NONE the slots are not copied, so entries the reader met ahead of the NONE line do not
      // show in the result.
      if (readPendingList(run(), paths, count) == PendingListOutcome::none) {
        result.none = true;
      } else {
        // The count handed back and the size of the list must agree, which also means that no
        // unused slots are left behind the last entry.
        EXPECT_EQ(count, slotCount(paths));
        result.entries = paths.slots;
      }
    } catch (const Failure& raised) {
      result.failureNumber = raised.number;
    }
    // Stands behind the catch, so the caller gets the number of slots after a failure too.
    if (slotsAfter) *slotsAfter = slotCount(paths);
    return result;
  }

  // Qualified because ::testing::Test has a member function named Run, which would be found here
  // instead of the type.
  dravolk::Run& run() { return current->run(); }

  // Declared before `current`, which is built on it: members are destroyed in reverse order, so
  // the run goes first.
  MemoryFileSystem fileSystem;
  std::optional<testing::CurrentRun> current;
};

struct EntryCase {
  const char* what;
  // A std::string and not a char pointer, since some cases hold zero bytes.
  std::string bytes;
  ReadResult expected;
};

// An entry of the longest length held whole, and what a longer one holds.
const std::string longestHeld(longestListEntry, 'L');
// However far an entry goes past the bound, it comes out as this same text: one byte too many and
// a line of a million bytes give equal results.
const std::string heldPastTheBound = longestHeld + overlongEntryMark;

// Cases that differ by one byte stand close together because the rules hang on such details. "A,"
// gives one entry, as nothing follows the comma, while ",\r\n" gives two empty ones. A line of
// blanks ended by CR LF is an empty entry, but blanks that run into the end of the data raise
// inputPastEndOfFile.
TEST_F(PendingListReaderTest, EntryRules) {
  const std::string longPath = "C:\\" + std::string(1000, 'A') + "\\1.msg";
  // Literals with a zero byte inside carry the s suffix, without which the string would stop at
  // that byte. "\x1a" is closed before a following C or A, as a hex escape would otherwise take in
  // the letter as one more digit.
  const EntryCase cases[] = {
      {"the Init pass's listed form", "C:\\NET\\3.msg\r\n1.msg\r\n2.msg\r\n",
       listed({"C:\\NET\\3.msg", "1.msg", "2.msg"})},
      {"the none form", "NONE\r\n", none},
      {"NONE on a later line drops what came before", "A.MSG\r\nNONE\r\nB.MSG\r\n", none},
      {"NONE with blanks around it", "   NONE   \r\n", none},
      {"NONE with a NUL inside", "NO\0NE\r\n"s, none},
      {"quoted NONE", "\"NONE\"\r\n", none},
      {"none in small letters is a path", "none\r\n", listed({"none"})},
      {"NONE with a trailing tab is a path", "NONE\t\r\n", listed({"NONE\t"})},
      {"LF alone does not end a line", "A.MSG\nB.MSG\n", listed({"A.MSGB.MSG"})},
      {"a CR right behind a LF goes with it", "A\n\rB\r\n", listed({"AB"})},
      {"a CR behind several LFs goes with them", "A\n\n\rB\r\n", listed({"AB"})},
      {"a second CR after LF CR ends the entry", "A\n\r\rB\r\n", listed({"A", "B"})},
      {"a NUL between LF and CR keeps the CR", "A\n\0\rB\r\n"s, listed({"A", "B"})},
      {"CR without LF ends a line", "A\rB\r", listed({"A", "B"})},
      {"CR CR is an empty entry between", "A\r\rB", listed({"A", "", "B"})},
      {"a comma splits a line", "A.MSG,B.MSG\r\n", listed({"A.MSG", "B.MSG"})},
      {"a LF after a comma starts the next entry and is dropped", "A,\nB\r\n", listed({"A", "B"})},
      {"a comma alone gives two empty entries", ",\r\n", listed({"", ""})},
      {"a comma at the end of data", "A,", listed({"A"})},
      {"an empty line between paths", "A.MSG\r\n\r\nB.MSG\r\n", listed({"A.MSG", "", "B.MSG"})},
      {"a line of blanks is empty", "   \r\n", listed({""})},
      {"the last line without CR LF", "A.MSG\r\nB.MSG", listed({"A.MSG", "B.MSG"})},
      {"NUL dropped", "A\0.M\0SG\r\n"s, listed({"A.MSG"})},
      {"leading blanks and tabs removed", " \t \tA.MSG\r\n", listed({"A.MSG"})},
      {"trailing blanks removed, trailing tabs kept", "A.MSG \t \r\nB.MSG\t\r\n",
       listed({"A.MSG \t", "B.MSG\t"})},
      {"blanks inside kept", "A B  C\r\n", listed({"A B  C"})},
      {"a long path is read whole", longPath + "\r\n", listed({longPath})},
      {"the longest entry held whole", longestHeld + "\r\n" + longestHeld, listed({longestHeld, longestHeld})},
      {"one byte more: the first bytes and the mark", longestHeld + "X\r\nB\r\n", listed({heldPastTheBound, "B"})},
      {"a line of a million bytes", std::string(1000000, 'L') + "\r\nB", listed({heldPastTheBound, "B"})},
      {"past the bound at its end of data", longestHeld + "X", listed({heldPastTheBound})},
      {"trailing blanks past the bound still go", longestHeld + std::string(3000, ' ') + "\r\n",
       listed({longestHeld})},
      {"a trailing tab past the bound stays", longestHeld + "  \t\r\n", listed({heldPastTheBound})},
      {"blanks past the bound, then text", longestHeld + "   X\r\n", listed({heldPastTheBound})},
      {"leading blanks and tabs take no room", std::string(3000, ' ') + "\t \t" + longestHeld + "\r\n",
       listed({longestHeld})},
      {"a LF dropped past the bound", longestHeld + "\nX\r\n", listed({heldPastTheBound})},
      {"NULs dropped take no room", longestHeld + std::string(3000, '\0') + "\r\n", listed({longestHeld})},
      {"a quoted entry of the longest length", "\"" + longestHeld + "\"\r\n", listed({longestHeld})},
      {"a quoted entry past the bound", "\"" + longestHeld + " \"\r\nB\r\n", listed({heldPastTheBound, "B"})},
      {"byte 26 after a line ends the data", "A\r\nB\r\n\x1a" "C\r\n", listed({"A", "B"})},
      {"byte 26 inside an entry ends it and the data", "A.M\x1aSG\r\nB\r\n", listed({"A.M"})},
      {"byte 26 inside quotes ends the data", "\"A\x1a\"B\r\n", listed({"A"})},
      {"quoted entry keeps commas and blanks", "\" A, B \"\r\nC\r\n", listed({" A, B ", "C"})},
      {"quoted entry keeps CR and LF, drops NUL", "\"A\r\nB\0C\"\r\n"s, listed({"A\r\nBC"})},
      {"blanks then a comma after the quote", "\"A\"   ,B\r\n", listed({"A", "B"})},
      {"a CR without LF after the quote", "\"A\"\rB\r\n", listed({"A", "B"})},
      {"another byte after the quote begins the next entry", "\"A\"B\r\n", listed({"A", "B"})},
      {"a LF after the quote begins the next entry", "\"A\" \nB\r\n", listed({"A", "B"})},
      {"blanks after the quote at the end of data", "\"A\"   ", listed({"A"})},
      {"an unclosed quote runs to the end of data", "\"A\r\nB", listed({"A\r\nB"})},
      {"an empty quoted entry", "\"\"\r\nB\r\n", listed({"", "B"})},
      {"a quote inside an unquoted entry is a byte", "A\"B\r\n", listed({"A\"B"})},
      {"zero bytes", "", failed(failure::subscriptOutOfRange)},
      {"byte 26 first", "\x1a" "A.MSG\r\n", failed(failure::subscriptOutOfRange)},
      {"trailing blanks without a line end", "A.MSG\r\n   ", failed(failure::inputPastEndOfFile)},
      {"blanks before byte 26", "A.MSG\r\n  \x1a", failed(failure::inputPastEndOfFile)},
      {"blanks after a final comma", "A,  ", failed(failure::inputPastEndOfFile)},
  };
  // The list is scanned a block of read-ahead at a time: every rule must
  // hold wherever a block ends (the usual size first).
  for (const std::size_t readAhead : {usualFirstReadAhead, std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    // A read-ahead of 2 ends the first block of "A\n\rB\r\n" between the LF and the CR that goes
    // with it, and a read-ahead of 1 ends it after the A. State that the reader loses at such a
    // border shows as an entry too many or too few.
    for (const EntryCase& entryCase : cases) {
      // The read-ahead is an option of the run, so a new size needs a new run. The failing cases
      // come last in the table and the next size starts by expecting no open handles, so ending a
      // run has to close a list that a failure left open.
      startFreshRun(readAhead);
      EXPECT_EQ(readList(entryCase.bytes), entryCase.expected) << entryCase.what << ", read ahead " << readAhead;
      // A failure leaves the list open for endProgram to close.
      if (entryCase.expected.failureNumber == 0) {
        EXPECT_EQ(fileSystem.openHandleCount(), 0u) << entryCase.what << ": DV.$$$ left open";
      }
    }
  }
}

// Init refuses a directory whose lines would not read back as written:
// the test it uses must agree with the reader, line by line.
TEST_F(PendingListReaderTest, ALineReadsBackAsListedExactlyWhenTheReaderGivesItBack) {
  // A quote spoils a line just at its start, where the reader takes it as the opening of a quoted
  // entry; inside, as in A"B, it is a plain byte. A blank at the end is lost but a tab there is
  // kept. longestHeld fits exactly, and with one more byte the reader gives back the marked form
  // instead.
  const std::pair<std::string, bool> lines[] = {
      {"C:\\NET\\1.msg", true},   {"12.msg", true},          {"-5.msg", true},
      {"", true},                   {"none", true},            {"NONE", false},
      {" NET\\1.msg", false},       {"\tNET\\1.msg", false},   {"\"NET\\1.msg", false},
      {"A\"B\\1.msg", true},        {"NET \\1.msg", true},     {"NET\\1.msg ", false},
      {"NET\\1.msg\t", true},       {"NET,X\\1.msg", false},   {"NET\rX\\1.msg", false},
      {"NET\nX\\1.msg", false},     {"NET\0X\\1.msg"s, false}, {"NET\x1aX\\1.msg", false},
      {"N\xE9T\\1.msg", true},      {longestHeld, true},       {longestHeld + "X", false},
  };
  for (const auto& [line, readsBack] : lines) {
    SCOPED_TRACE(::testing::PrintToString(line));
    EXPECT_EQ(readsBackAsListed(line), readsBack);
    // Both sides are held to the same flag, so the test fails if either readsBackAsListed or the
    // reader changes alone. The comparison is made with == because for the false lines the entries
    // must differ.
    EXPECT_EQ(readList(line + "\r\n") == listed({line}), readsBack);
    startFreshRun();
  }
}

TEST_F(PendingListReaderTest, ListGrowsBy25AndIsCutToTheEntries) {
  // 24, 25 and 26 lie around the first multiple of 25, and 51 is one past the second. With 26
  // entries a list grown in steps of 25 has slots to spare, and 26 must be left.
  for (const int entries : {1, 24, 25, 26, 30, 51}) {
    std::string bytes;
    std::vector<std::string> paths;
    for (int i = 1; i <= entries; ++i) {
      paths.push_back(std::to_string(i) + ".msg");
      bytes += paths.back() + "\r\n";
    }
    int slots = 0;
    EXPECT_EQ(readList(bytes, &slots), listed(paths)) << entries << " entries";
    EXPECT_EQ(slots, entries);
  }
}

TEST_F(PendingListReaderTest, MoreEntriesThanACountHoldsIsOverflow) {
  std::string bytes;
  // 32767 short lines are enough to raise the overflow, so the reader gives up at that entry at
  // the latest. No entries are compared, as a failure leaves the result without them.
  for (int i = 0; i < 32767; ++i) bytes += "A\r\n";
  EXPECT_EQ(readList(bytes), failed(failure::overflow));
}

TEST_F(PendingListReaderTest, MissingListIsFileNotFound) {
  // googletest builds the fixture anew for each test, so no DV.$$$ from another test is there.
  PathList paths = createPathList();
  int count = 0;
  try {
    readPendingList(run(), paths, count);
    FAIL() << "read a list that is not there";
  } catch (const Failure& raised) {
    EXPECT_EQ(raised.number, failure::fileNotFound);
  }
}

TEST_F(PendingListReaderTest, ReadErrorIsRaised) {
  fileSystem.putFile("C:\\DV.$$$", "A.MSG\r\n");
  // Armed once the list is in place, so the file is there to be opened and the error strikes while
  // it is read. The otherIo of the file system comes out as deviceIoError.
  fileSystem.failNext(MemoryOperation::read, ErrorKind::otherIo);
  PathList paths = createPathList();
  int count = 0;
  try {
    readPendingList(run(), paths, count);
    FAIL() << "a read error went unnoticed";
  } catch (const Failure& raised) {
    EXPECT_EQ(raised.number, failure::deviceIoError);
  }
}

struct ExistsCase {
  const char* name;
  bool expected;
};

// A read-only file counts as ordinary; hidden files, system files and directories do not. A path
// through a directory that does not exist gives false and raises nothing.
TEST_F(PendingListReaderTest, FileExistsFindsOrdinaryFilesOnly) {
  fileSystem.putFile("C:\\NET\\PLAIN.MSG", "x");
  // putFile returns the stored file by reference, so its attributes can be set in the same
  // statement.
  fileSystem.putFile("C:\\NET\\LOCKED.MSG", "x").readOnly = true;
  fileSystem.putFile("C:\\NET\\SECRET.MSG", "x").hidden = true;
  fileSystem.putFile("C:\\NET\\SYSTEM.MSG", "x").system = true;
  fileSystem.makeDirectory("C:\\NET\\SUB.MSG");
  // "NET\PLAIN.MSG" has no root and is still found in C:\NET, so this test relies on C being
  // current at its root.
  const ExistsCase cases[] = {
      {"C:\\NET\\PLAIN.MSG", true},   {"c:\\net\\plain.msg", true}, {"NET\\PLAIN.MSG", true},
      {"C:\\NET\\LOCKED.MSG", true},  {"C:\\NET\\SECRET.MSG", false}, {"C:\\NET\\SYSTEM.MSG", false},
      {"C:\\NET\\SUB.MSG", false},    {"C:\\NET\\GONE.MSG", false}, {"C:\\NOWHERE\\PLAIN.MSG", false},
  };
  for (const ExistsCase& existsCase : cases) {
    EXPECT_EQ(fileExists(run(), existsCase.name), existsCase.expected) << existsCase.name;
  }
}

// A file that is not there gives false, but a name the check refuses, or one on a drive that does
// not exist, raises. Callers of fileExists must be ready for both.
TEST_F(PendingListReaderTest, FileExistsRaisesTheNameCheck) {
  const std::pair<const char*, int> cases[] = {{"C:\\NET\\A;B.MSG", failure::badFileName},
                                               {"Q:\\NET\\1.MSG", failure::deviceUnavailable}};
  for (const auto& [name, number] : cases) {
    try {
      fileExists(run(), name);
      // ADD_FAILURE notes the error and goes on, so the other name is still tested; FAIL would
      // leave the test here.
      ADD_FAILURE() << name << " passed the name check";
    } catch (const Failure& raised) {
      EXPECT_EQ(raised.number, number) << name;
    }
  }
}

TEST_F(PendingListReaderTest, DeleteFile) {
  fileSystem.putFile("C:\\NET\\PLAIN.MSG", "x");
  fileSystem.putFile("C:\\NET\\LOCKED.MSG", "x").readOnly = true;
  fileSystem.putFile("C:\\NET\\SECRET.MSG", "x").hidden = true;
  fileSystem.makeDirectory("C:\\NET\\SUB.MSG");
  // The order matters: PLAIN.MSG is deleted by the first row, so the same name in the second row
  // finds nothing. Hidden files and directories are reported as not found, while a read-only file
  // gives an access error of its own.
  const std::pair<const char*, int> cases[] = {
      {"C:\\NET\\PLAIN.MSG", 0},
      {"C:\\NET\\PLAIN.MSG", failure::fileNotFound},  // already gone
      {"C:\\NET\\LOCKED.MSG", failure::pathFileAccessError},
      {"C:\\NET\\SECRET.MSG", failure::fileNotFound},
      {"C:\\NET\\SUB.MSG", failure::fileNotFound},
      {"C:\\NOWHERE\\PLAIN.MSG", failure::fileNotFound},
  };
  for (const auto& [name, number] : cases) {
    // 0 stands for a delete that raised nothing, so success and failures are compared in one way.
    int raisedNumber = 0;
    try {
      deleteFile(run(), name);
    } catch (const Failure& raised) {
      raisedNumber = raised.number;
    }
    EXPECT_EQ(raisedNumber, number) << name;
  }
  EXPECT_FALSE(fileSystem.exists("C:\\NET\\PLAIN.MSG"));
  // A refused delete must leave its target alone, which the failure number by itself does not
  // show.
  EXPECT_TRUE(fileSystem.exists("C:\\NET\\LOCKED.MSG"));
  EXPECT_TRUE(fileSystem.exists("C:\\NET\\SECRET.MSG"));
  EXPECT_TRUE(fileSystem.exists("C:\\NET\\SUB.MSG"));
}

}  // namespace
}  // namespace dravolk
