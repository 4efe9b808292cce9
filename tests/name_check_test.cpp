/*
 * Checks what checkName makes of a typed name. Tests shape the memory file system (current
 * directory, drive state, shortening), pass a name through outcome() and compare the text it
 * gives, so a completed name and a failure number can stand in the same column of a table. Where
 * the text is not enough, for the count of host components or for hasWildcard, checkName is called
 * directly. The last test goes through lookUpOrdinaryFile instead and counts the resolve calls
 * that reach the file system.
 */
#include "control/name_check.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "control/files.h"
#include "name_check_fixture.h"

namespace dravolk {
namespace {

using testing::MemoryOperation;

// The completed name in DOS spelling, or the failure number it raised.
std::string outcome(Run& run, std::string_view name) {
  // Leaves withHostPart at false, so the text carries no host count. A bare number is a failure,
  // as a completed name starts with its drive.
  return testing::checkOutcome([&run, name] { return checkName(run, name); });
}

using NameCheck = testing::NameCheckFixture;

struct NameCase {
  const char* name;
  const char* expected;  // the completed DOS name, or the failure number
};

// googletest finds PrintTo by argument-dependent lookup. PrintToString escapes bytes such as \xe4,
// so a failing row stays readable.
void PrintTo(const NameCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.name); }

// WithParamInterface adds just the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the fixture's own.
class CompletedName : public NameCheck, public ::testing::WithParamInterface<NameCase> {};

TEST_P(CompletedName, Is) { EXPECT_EQ(outcome(run(), GetParam().name), GetParam().expected); }

// A name with no leading slash starts from the current directory of its own drive: "d:12.msg"
// takes D's \MAIL and becomes D:\MAIL\12.MSG. A leading slash starts from the root. Both kinds of
// slash separate, and the empty part left by a doubled or trailing one adds no component.
INSTANTIATE_TEST_SUITE_P(
    Completion, CompletedName,
    ::testing::Values(NameCase{"dv.$$$", "C:\\FD\\NET\\DV.$$$"},
                      NameCase{"C:12.msg", "C:\\FD\\NET\\12.MSG"},
                      NameCase{"d:12.msg", "D:\\MAIL\\12.MSG"},
                      NameCase{"\\12.msg", "C:\\12.MSG"},
                      NameCase{"/fd/12.msg", "C:\\FD\\12.MSG"},
                      NameCase{"d:\\x", "D:\\X"},
                      NameCase{"c:\\fd\\net\\", "C:\\FD\\NET"},
                      NameCase{"c:\\fd\\\\net", "C:\\FD\\NET"},
                      // Only a to z change case.
                      NameCase{"c:\\fd\\\xe4\x7f.msg", "C:\\FD\\\xe4\x7f.MSG"}));

// Each ".." takes one component off the path built so far, the current directory included. From
// \FD\NET two can be climbed, so "..\..\x" is C:\X and a third ".." gives 64; from D's \MAIL the
// second already does. Apart from "." and ".." themselves, a part may not begin with a dot or hold
// two of them, in the middle of a path as well as at its end.
INSTANTIATE_TEST_SUITE_P(
    Dots, CompletedName,
    ::testing::Values(NameCase{".\\x", "C:\\FD\\NET\\X"},
                      NameCase{"..\\x", "C:\\FD\\X"},
                      NameCase{"..\\..\\x", "C:\\X"},
                      NameCase{"\\fd\\.\\net\\..\\x", "C:\\FD\\X"},
                      NameCase{"..\\..\\..\\x", "64"},
                      NameCase{"\\..", "64"},
                      NameCase{"d:..\\..\\x", "64"},
                      NameCase{".x", "64"},
                      NameCase{"\\fd\\.net\\x", "64"},
                      NameCase{"..x", "64"},
                      NameCase{"...", "64"},
                      NameCase{"a.b\\x", "C:\\FD\\NET\\A.B\\X"},
                      NameCase{"a.b.c", "64"},
                      NameCase{"\\a.b.c\\x", "64"}));

// A wildcard is accepted in a directory part too, not just in the last one. "\LONGNAMES*" comes
// out uncut because this test does not turn shortening on; the Shortening table has its cut form.
INSTANTIATE_TEST_SUITE_P(
    Wildcards, CompletedName,
    ::testing::Values(NameCase{"*.msg", "C:\\FD\\NET\\*.MSG"},
                      NameCase{"\\fd\\net\\1?.msg", "C:\\FD\\NET\\1?.MSG"},
                      NameCase{"d:\\m*\\*.*", "D:\\M*\\*.*"},
                      NameCase{"\\LONGNAMES*", "C:\\LONGNAMES*"}));

// A colon ends a drive only in second place. "C:" alone completes to the drive's current
// directory, while the second colon of "C::x" and the one in third place in "ab:c" belong to the
// name and give 64. In "+:x" the "+" is judged as a drive, hence 68, and not as a character of the
// name.
INSTANTIATE_TEST_SUITE_P(
    Colons, CompletedName,
    ::testing::Values(NameCase{"C:", "C:\\FD\\NET"},
                      NameCase{"C::x", "64"},
                      NameCase{"ab:c", "64"},
                      NameCase{"\\fd\\x:", "64"},
                      // The first character names the drive even when it is no letter.
                      NameCase{"+:x", "68"},
                      NameCase{"1:x", "68"}));

TEST_F(NameCheck, RefusesControlCharactersAndDosSpecialsAfterTheDrive) {
  std::string refused = "\"+,:;<=>[]|";
  // Appended as single characters, since a zero byte written into the literal would end it.
  for (int c : {0, 1, 9, 13, 27, 31}) refused += static_cast<char>(c);
  for (const char c : refused) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c)));
    EXPECT_EQ(outcome(run(), std::string("C:\\FD\\A") + c + "B.MSG"), "64");
    // Two letters go before the character: after just one, a colon would stand in second place and
    // make "A:" a drive.
    EXPECT_EQ(outcome(run(), std::string("AB") + c), "64");
  }
  // What DOS allows in a name passes.
  EXPECT_EQ(outcome(run(), "C:\\!#$%&'()\\-@^_`{}~.$$$"), "C:\\!#$%&'()\\-@^_`{}~.$$$");
}

// checkName passes "\f*\12.msg" although its directory part holds a star, so false from
// hasWildcard does not mean that the whole name is free of wildcards.
TEST_F(NameCheck, WildcardOnlyInTheLastComponentCountsAsOne) {
  EXPECT_TRUE(hasWildcard(checkName(run(), "*.msg")));
  EXPECT_TRUE(hasWildcard(checkName(run(), "\\fd\\12?.msg")));
  EXPECT_FALSE(hasWildcard(checkName(run(), "\\f*\\12.msg")));
  EXPECT_FALSE(hasWildcard(checkName(run(), "12.msg")));
}

// A written drive wins over the current one: "c:x" still completes from C's directory while D is
// current. A name with a root but no drive takes the current drive's root.
TEST_F(NameCheck, CompletesWithTheCurrentDriveWhenThatIsNotC) {
  fs.setCurrentDrive('D');
  EXPECT_EQ(outcome(run(), "dv.$$$"), "D:\\MAIL\\DV.$$$");
  EXPECT_EQ(outcome(run(), "\\x"), "D:\\X");
  EXPECT_EQ(outcome(run(), "c:x"), "C:\\FD\\NET\\X");
}

TEST_F(NameCheck, KeepsTheCurrentDirectoryAsTheHostSpellsIt) {
  // A current directory is the host's own; the checks are for what the
  // program supplies, so a name DOS would refuse or shorten still works.
  fs.setCurrentDirectory('C', "\\Fd\\my+dir\\.config\\LongDirectoryName");
  // The four components of the current directory keep their case, the "+" and the leading dot,
  // while the typed part is put in capitals. hostComponents counts the components taken over this
  // way.
  const DosName relative = checkName(run(), "x.msg");
  EXPECT_EQ(dosText(relative), "C:\\Fd\\my+dir\\.config\\LongDirectoryName\\X.MSG");
  EXPECT_EQ(relative.hostComponents, 4u);

  // Two of the four host components are climbed away, so the count falls to 2 and the added "Y" is
  // not in it.
  const DosName climbed = checkName(run(), "..\\..\\y");
  EXPECT_EQ(dosText(climbed), "C:\\Fd\\my+dir\\Y");
  EXPECT_EQ(climbed.hostComponents, 2u);

  // Here "\Fd" is typed, so it is put in capitals even though the host's directory has that very
  // spelling, and no component counts as the host's.
  const DosName absolute = checkName(run(), "\\Fd\\x");
  EXPECT_EQ(dosText(absolute), "C:\\FD\\X");
  EXPECT_EQ(absolute.hostComponents, 0u);
}

TEST_F(NameCheck, UnreadableCurrentDirectoryGives68OnlyWhenCompletionNeedsIt) {
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {{"x.msg", "68"}, {"d:x.msg", "68"}, {"C:", "68"}, {"\\x.msg", "C:\\X.MSG"}, {"d:/x", "D:\\X"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Armed anew before each check. The absolute names complete all the same, as they take nothing
    // from the current directory.
    fs.failNext(MemoryOperation::currentDirectory, ErrorKind::otherIo);
    EXPECT_EQ(outcome(run(), c.name), c.expected);
  }
}

// One drive in one state. Its number must come out the same whether the drive is reached by an
// absolute name, by a relative one or as the current drive.
struct DriveCase {
  const char* label;
  char drive;
  ErrorKind state;  // ErrorKind::none: the letter is never added
  int expected;
};

void PrintTo(const DriveCase& c, std::ostream* out) { *out << c.label; }

class DriveAnswer : public NameCheck, public ::testing::WithParamInterface<DriveCase> {};

TEST_P(DriveAnswer, RaisesItsNumberForAbsoluteAndRelativeNames) {
  const DriveCase& c = GetParam();
  // With ErrorKind::none nothing is set, so the letter stays unknown to the file system.
  if (c.state != ErrorKind::none) fs.setDriveState(c.drive, c.state);
  const std::string expected = std::to_string(c.expected);
  EXPECT_EQ(outcome(run(), std::string{c.drive, ':', '\\'} + "X.MSG"), expected);
  // Turns the letter into a small one, 'Q' into 'q', so both spellings of a drive are covered. The
  // cast is needed because the sum is an int, which a braced list of char refuses as narrowing.
  EXPECT_EQ(outcome(run(), std::string{static_cast<char>(c.drive - 'A' + 'a'), ':'} + "x.msg"), expected);
  // Also when the drive is only meant, as the current one.
  fs.setCurrentDrive(c.drive);
  EXPECT_EQ(outcome(run(), "DV.$$$"), expected);
}

// A unit the host does not know gives the same 68 as a letter that names no drive. The labels
// become part of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Rows, DriveAnswer,
    ::testing::Values(DriveCase{"namesNoDrive", 'Q', ErrorKind::none, 68},
                      DriveCase{"unknownUnit", 'A', ErrorKind::unknownUnit, 68},
                      DriveCase{"notReady", 'A', ErrorKind::driveNotReady, 71},
                      DriveCase{"unknownMedia", 'B', ErrorKind::unknownMedia, 72},
                      DriveCase{"writeFault", 'E', ErrorKind::writeFault, 25},
                      DriveCase{"otherError", 'E', ErrorKind::otherIo, 57}),
    [](const auto& info) { return std::string(info.param.label); });

struct ShorteningCase {
  const char* name;
  const char* shortened;  // when the host cuts names to 8.3
  const char* kept;       // when it does not
};

void PrintTo(const ShorteningCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.name); }

class Shortening : public NameCheck, public ::testing::WithParamInterface<ShorteningCase> {};

TEST_P(Shortening, FollowsTheHost) {
  const ShorteningCase& c = GetParam();
  // Both settings are tried in one run, so a choice remembered from the first check would give a
  // wrong answer in the second.
  fs.setShortensNames(true);
  EXPECT_EQ(outcome(run(), c.name), c.shortened);
  fs.setShortensNames(false);
  EXPECT_EQ(outcome(run(), c.name), c.kept);
}

// Without a dot, the characters from the ninth on become the extension and what goes past three is
// dropped: "\ABCDEFGHIJKL" gives ABCDEFGH.IJK and loses the L. With a dot, a long extension is cut
// (MSGX to MSG), but more than eight characters before the dot are refused with 64. A star takes a
// place like a letter, so LONGNAMES* becomes LONGNAME.S*. Directory parts follow the same rule.
INSTANTIATE_TEST_SUITE_P(
    Rows, Shortening,
    ::testing::Values(ShorteningCase{"\\ABCDEFGHIJKL", "C:\\ABCDEFGH.IJK", "C:\\ABCDEFGHIJKL"},
                      ShorteningCase{"\\netmailbox", "C:\\NETMAILB.OX", "C:\\NETMAILBOX"},
                      ShorteningCase{"\\ABCDEFGHI", "C:\\ABCDEFGH.I", "C:\\ABCDEFGHI"},
                      ShorteningCase{"\\ABCDEFGHIJKLMNOP", "C:\\ABCDEFGH.IJK", "C:\\ABCDEFGHIJKLMNOP"},
                      ShorteningCase{"\\ABCDEFGH.MSG", "C:\\ABCDEFGH.MSG", "C:\\ABCDEFGH.MSG"},
                      ShorteningCase{"\\ABCDEFGHIJ.MSG", "64", "C:\\ABCDEFGHIJ.MSG"},
                      ShorteningCase{"\\A.MSGX", "C:\\A.MSG", "C:\\A.MSGX"},
                      ShorteningCase{"\\netmailbox\\12.msg", "C:\\NETMAILB.OX\\12.MSG", "C:\\NETMAILBOX\\12.MSG"},
                      ShorteningCase{"12345678901.msg", "64", "C:\\FD\\NET\\12345678901.MSG"},
                      ShorteningCase{"\\LONGNAMES*", "C:\\LONGNAME.S*", "C:\\LONGNAMES*"}));

// "C:" and `count` components of "ABCDEFGH": 2 + 9 * count characters.
std::string eightLetterPath(int count) {
  std::string path = "C:";
  for (int i = 0; i < count; ++i) path += "\\ABCDEFGH";
  return path;
}

TEST_F(NameCheck, LimitsTheWholeCompletedNameTo129Characters) {
  const std::string deep = eightLetterPath(13);  // 119 characters
  ASSERT_EQ(deep.size(), 119u);
  // Nine parts of a backslash and 15 letters make 144 characters, 146 with "C:". Cut to 8.3, each
  // part is 13 with its backslash, which makes 117 and 119.
  std::string fifteenLetterComponents;
  std::string fifteenLettersCut;
  for (int i = 0; i < 9; ++i) {
    fifteenLetterComponents += "\\ABCDEFGHIJKLMNO";
    fifteenLettersCut += "\\ABCDEFGH.IJK";
  }
  // Each round adds 12 characters and climbs back again, so the name has 1 + 144 + 1 = 146
  // characters as typed and is C:\X once resolved.
  std::string climbing = "\\";
  for (int i = 0; i < 12; ++i) climbing += "ABCDEFGH\\..\\";
  climbing += "X";

  // The names with one long component keep shortening off, as a cut to 8.3 would bring them far
  // below the limit: 3 + 126 = 129 passes, 3 + 127 = 130 does not.
  struct Case {
    std::string name;
    bool shortens;
    std::string expected;
  } cases[] = {
      {deep + "\\ABCDE.MSG", true, deep + "\\ABCDE.MSG"},  // 129
      {deep + "\\ABCDEF.MSG", true, "64"},                 // 130
      {"C:\\" + std::string(126, 'A'), false, "C:\\" + std::string(126, 'A')},
      {"C:\\" + std::string(127, 'A'), false, "64"},
      // Counted after shortening: 146 characters as given, 119 when cut.
      {"C:" + fifteenLetterComponents, true, "C:" + fifteenLettersCut},
      {"C:" + fifteenLetterComponents, false, "64"},
      // Counted after the dots are resolved.
      {climbing, true, "C:\\X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs.setShortensNames(c.shortens);
    EXPECT_EQ(outcome(run(), c.name), c.expected);
  }
}

TEST_F(NameCheck, CountsTheCurrentDirectoryInTheLength) {
  // substr(2) drops "C:", as the drive is passed separately. The directory brings the name to 119,
  // so "\ABCDE.MSG" with 10 reaches 129 and one letter more fails. After ".." 110 are left, and
  // "\ABCDEFGH.MSG" makes 123.
  fs.setCurrentDirectory('C', eightLetterPath(13).substr(2));
  EXPECT_EQ(outcome(run(), "ABCDE.MSG"), eightLetterPath(13) + "\\ABCDE.MSG");
  EXPECT_EQ(outcome(run(), "ABCDEF.MSG"), "64");
  EXPECT_EQ(outcome(run(), "..\\ABCDEFGH.MSG"), eightLetterPath(12) + "\\ABCDEFGH.MSG");
}

}  // namespace
}  // namespace dravolk

namespace dravolk {
namespace {

// The directory last resolved serves the names after it in the same
// directory, and is resolved anew wherever the directory changes: after
// "..", after a last part of "." or "..". A name that fails the check in
// between changes nothing. A wrong directory kept shows as a wrong answer,
// a lost one as a resolve too many; both paths of the check, the plain
// last part and the general one (names shortened to 8.3).
TEST_F(NameCheck, ResolvesADirectoryOncePerRunOfNamesInIt) {
  struct Step {
    const char* name;
    bool found;
    int resolves;  // so far
  };
  // "..\3.MSG" and "..\5.MSG" both lie in C:\FD, yet the count goes 2, 3, 4: "..\." between them
  // costs a resolve itself and leaves nothing for the name after it. "..\NET\.." does the same
  // between steps 5 and 7. After that a missing file and a refused name leave the count at 7.
  const Step steps[] = {
      {"1.MSG", true, 1},          {"2.MSG", true, 1},           {"9.MSG", false, 1},
      {"2.MSG", true, 1},          {"..\\3.MSG", true, 2},       {"..\\.", false, 3},
      {"..\\5.MSG", true, 4},      {"..\\NET\\1.MSG", true, 5},  {"..\\NET\\..", false, 6},
      {"..\\NET\\2.MSG", true, 7}, {"..\\NET\\9.MSG", false, 7}, {"..\\NET\\<.MSG", false, 7},
      {"..\\NET\\1.MSG", true, 7},
  };
  fs.putFile("C:\\FD\\NET\\1.MSG");
  fs.putFile("C:\\FD\\NET\\2.MSG");
  fs.putFile("C:\\FD\\3.MSG");
  fs.putFile("C:\\FD\\5.MSG");
  for (const bool shortens : {false, true}) {
    fs.setShortensNames(shortens);
    startFreshRun();
    // Taken after the fresh run has begun, as the file system's call count runs on from one round
    // to the next. The fresh run has no directory kept, so the first step costs one resolve in
    // both rounds.
    const int before = fs.callCount(MemoryOperation::resolve);
    for (const Step& step : steps) {
      // Stays false when the lookup raises, so a refused name is compared as not found and its
      // resolve count is still checked.
      bool found = false;
      try {
        found = lookUpOrdinaryFile(run(), step.name);
      } catch (const Failure& raised) {
        EXPECT_EQ(raised.number, failure::badFileName) << step.name;
      }
      EXPECT_EQ(found, step.found) << step.name << (shortens ? " (8.3)" : "");
      EXPECT_EQ(fs.callCount(MemoryOperation::resolve) - before, step.resolves)
          << step.name << (shortens ? " (8.3)" : "");
    }
  }
}

}  // namespace
}  // namespace dravolk
