/*
 * Checks the helpers for numbers and texts: readNumber reads the number a text begins with,
 * toInt16 and checkedCount hold values to 16 bits, text lists grow and shrink by slots counted
 * from 1, and leftPart and upperCase work on plain texts. Expected failures pass through
 * failureOf, which compares as a number, with 0 when nothing was raised.
 */
#include "control/numbers.h"

#include <gtest/gtest.h>

#include "control/failure.h"
#include "control/path_list.h"
#include "control/texts.h"

namespace dravolk {
namespace {

int failureOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const Failure& raised) {
    return raised.number;
  }
  return 0;
}

TEST(ReadNumber, ReadsWhatFitsFromTheStart) {
  // An exponent letter without digits is ignored, so 1E.MSG is 1, while 2d-1 is 0.2. After a bare
  // & the digits are octal: &17 is 8 + 7, and &8 has no valid digit and gives 0.
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"12.MSG", 12},     {"012.MSG", 12},   {"0.MSG", 0},       {"README.MSG", 0},  {"1E3.MSG", 1000},
      {"12D2.MSG", 1200}, {"&H1F.MSG", 31},  {"&h1f.msg", 31},   {"&O17.MSG", 15},   {"&17.MSG", 15},
      {"&8.MSG", 0},      {"&HZZ", 0},       {"-5.MSG", -5},     {"+7.MSG", 7},      {"12.5.MSG", 12.5},
      {"1E.MSG", 1},      {"1E+2.MSG", 100}, {"2d-1.msg", 0.2},  {"", 0},            {"-.MSG", 0},
      {".5.MSG", 0.5},    {"E5.MSG", 0},     {"1 2.MSG", 1},     {"40000.MSG", 40000},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(readNumber(c.text), c.value) << c.text;
}

TEST(ReadNumber, BeyondTheRangeOfADoubleIsOverflow) {
  EXPECT_EQ(failureOf([] { readNumber("1E400.MSG"); }), failure::overflow);
  EXPECT_EQ(failureOf([] { readNumber(std::string(400, '9')); }), failure::overflow);
  // A value too small for a double raises nothing; only one too large does.
  EXPECT_EQ(failureOf([] { readNumber("1E-400"); }), 0);
}

TEST(ToInt16, RoundsHalfToEvenAndKeepsTheRange) {
  // The range is checked after rounding: 32767.5 goes to the even 32768 and fails, -32768.5 goes
  // to the even -32768 and fits, and -32768.6 becomes -32769 and fails.
  const struct {
    double value;
    int result;  // 0 with `fails` set means failure 6
    bool fails;
  } cases[] = {{0.5, 0, false},      {1.5, 2, false},      {2.5, 2, false},      {-2.5, -2, false},
               {2.4999, 2, false},   {32767.0, 32767, false}, {32767.5, 0, true}, {-32768.0, -32768, false},
               {-32768.5, -32768, false}, {-32768.6, 0, true}, {40000, 0, true}};
  for (const auto& c : cases) {
    if (c.fails) {
      EXPECT_EQ(failureOf([&] { toInt16(c.value); }), failure::overflow) << c.value;
    } else {
      EXPECT_EQ(toInt16(c.value), c.result) << c.value;
    }
  }
}

TEST(Counts, StaySixteenBit) {
  EXPECT_EQ(checkedCount(32767), 32767);
  EXPECT_EQ(failureOf([] { checkedCount(32768); }), failure::overflow);
}

TEST(TextLists, GrowAndCutBySlots) {
  TextList list = createTextList(25);
  EXPECT_EQ(slotCount(list), 25);
  slotAt(list, 25) = "last";
  growTextList(list, 25);
  EXPECT_EQ(slotCount(list), 50);
  EXPECT_EQ(slotAt(list, 25), "last");
  cutTextList(list, 25);
  EXPECT_EQ(slotCount(list), 25);
  // A slot outside the list is a failure the trap reports, never an abort.
  for (const int outside : {0, -1, 26, 32767}) {
    EXPECT_EQ(failureOf([&] { slotAt(list, outside); }), failure::subscriptOutOfRange) << outside;
    // The cast selects the overload for constant lists, which must keep the same bounds.
    EXPECT_EQ(failureOf([&] { slotAt(static_cast<const TextList&>(list), outside); }), failure::subscriptOutOfRange);
  }
  EXPECT_EQ(failureOf([&] { cutTextList(list, 0); }), failure::subscriptOutOfRange);
  // 32750 and 25 more slots make 32775, past the largest 16-bit number, 32767.
  TextList big = createTextList(32750);
  EXPECT_EQ(failureOf([&] { growTextList(big, 25); }), failure::overflow);
}

TEST(Texts, LeftPartAndUpperCase) {
  EXPECT_EQ(leftPart("VORN", 2), "VO");
  EXPECT_EQ(leftPart("VORN", 0), "");
  EXPECT_EQ(leftPart("VORN", 10), "VORN");
  EXPECT_EQ(failureOf([] { leftPart("VORN", -1); }), failure::illegalFunctionCall);
  // The brace is the character right after z, so it catches a range that reaches one too far.
  EXPECT_EQ(upperCase("vorn \xe4z{"), "VORN \xe4Z{");
}

}  // namespace
}  // namespace dravolk
