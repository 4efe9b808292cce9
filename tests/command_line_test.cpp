#include "control/command_line.h"

#include <gtest/gtest.h>

namespace dravolk {
namespace {

struct TailCase {
  const char* typed;  // what the user typed behind the program's name
  const char* modeWord;
  const char* directoryPrefix;
};

class CommandTailSplit : public ::testing::TestWithParam<TailCase> {};

TEST_P(CommandTailSplit, GivesModeWordAndDirectoryPrefix) {
  const TailCase& c = GetParam();
  const CommandLine line = splitNormalisedTail(normaliseCommandTail(c.typed));
  EXPECT_EQ(line.modeWord, c.modeWord);
  EXPECT_EQ(line.directoryPrefix, c.directoryPrefix);
  EXPECT_EQ(line.directoryPrefix + "*.msg", std::string(c.directoryPrefix) + "*.msg");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CommandTailSplit,
    ::testing::Values(TailCase{"Init c:\\fd\\net", "INIT", "C:\\FD\\NET\\"},
                      TailCase{"init C:\\FD\\NET\\", "INIT", "C:\\FD\\NET\\"},
                      TailCase{"Init", "INIT", ""},
                      TailCase{"Init C:", "INIT", "C:\\"},
                      TailCase{"Init C:\\FD\\NET extra", "INIT", "C:\\FD\\NET EXTRA\\"},
                      TailCase{"   Tweek   ", "TWEEK", ""},
                      TailCase{"Toss C:\\X", "TOSS", "C:\\X\\"},
                      TailCase{"k", "K", ""},
                      TailCase{"r", "R", ""},
                      TailCase{"", "", ""},
                      TailCase{"Xyz C:\\FD", "XYZ", "C:\\FD\\"},
                      TailCase{"1nit", "1NIT", ""},
                      // Several blanks: the extra ones stay part of the prefix.
                      TailCase{"Init   C:\\FD", "INIT", "  C:\\FD\\"},
                      // A tab is no separator.
                      TailCase{"Init\tC:\\FD", "INIT\tC:\\FD", ""},
                      TailCase{"Init c:/fd/", "INIT", "C:/FD/\\"},
                      // Only a to z change case; other bytes pass as they are.
                      TailCase{"init d:\\\xe4rger", "INIT", "D:\\\xe4RGER\\"}));

TEST(CommandTail, EndsAtCarriageReturnOrNul) {
  EXPECT_EQ(normaliseCommandTail("  init x\rtrailing"), "INIT X");
  EXPECT_EQ(normaliseCommandTail(std::string_view("k\0r", 3)), "K");
  // Blanks at the end survive the read; the split trims them.
  EXPECT_EQ(normaliseCommandTail(" t  "), "T  ");
}

TEST(TrimBlanks, RemovesOnlyBlanksAtBothEnds) {
  EXPECT_EQ(trimBlanks("  VORN  "), "VORN");
  EXPECT_EQ(trimBlanks("   "), "");
  EXPECT_EQ(trimBlanks(""), "");
  EXPECT_EQ(trimBlanks("\tVORN "), "\tVORN");
  EXPECT_EQ(trimBlanks(std::string_view("VORN\0", 5)), std::string("VORN\0", 5));
  EXPECT_EQ(trimBlanks(" A B "), "A B");
}

}  // namespace
}  // namespace dravolk
