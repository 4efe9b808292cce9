/*
 * Pins the exact bytes and the column arithmetic of the console output routines. One test calls
 * the number formatter directly; the others print from a lambda through runInProcess and compare
 * the collected output. The column carries over between print calls inside a lambda, so their
 * order decides where a line breaks.
 */
#include <gtest/gtest.h>

#include "control/console.h"
#include "support/program_run.h"

namespace dravolk {
namespace {

using testing::runInProcess;

// Non-negative values carry a blank where the minus would stand. The magnitude of -32768 does not
// fit in 16 signed bits, so it cannot be formatted by negating it as int16_t.
TEST(SignedDecimal, HasSignPositionAndNoOverflow) {
  const struct {
    std::int16_t value;
    const char* text;
  } cases[] = {{0, " 0"}, {5, " 5"}, {76, " 76"}, {32767, " 32767"}, {-1, "-1"}, {-32768, "-32768"}};
  for (const auto& c : cases) EXPECT_EQ(formatSignedDecimal(c.value), c.text) << c.value;
}

TEST(ConsoleForms, BytesUnderRedirection) {
  const testing::RunResult result = runInProcess([&](dravolk::Run& run) {
    printText(run, "Error Number");
    printNumber(run, 53);
    printLine(run, "<------Write down this number");
    printLine(run, "");
    printNumber(run, -3);
    printLine(run, "Messages Killed");
    printNumber(run, 10);
    printLine(run, " Netmail Messages Processed");
    printLine(run, "A");
    printLine(run, "B");
  });
  // printNumber also puts a blank behind the number, hence the two blanks in " 10  Netmail", where
  // the text brings its own.
  EXPECT_EQ(result.output,
            "Error Number 53 <------Write down this number\r\n"
            "\r\n"
            "-3 Messages Killed\r\n"
            " 10  Netmail Messages Processed\r\n"
            "A\r\nB\r\n");
  EXPECT_EQ(std::string("Error Number 53 <------Write down this number").size(), 45u);
}

// The width is 80: 60 + 20 and 79 + 1 just fit, 79 + 2 breaks first. At column 0 there is no
// break, so the column reaches 100.
TEST(ConsoleForms, WrapRuleBreaksBeforeAnItemThatWouldPassTheWidth) {
  const struct {
    int startColumn;
    std::size_t itemLength;
    bool lineEndFirst;
  } cases[] = {{60, 25, true}, {60, 20, false}, {0, 100, false}, {79, 1, false}, {79, 2, true}};
  for (const auto& c : cases) {
    const testing::RunResult result = runInProcess([&](dravolk::Run& run) {
      printText(run, std::string(static_cast<std::size_t>(c.startColumn), 'x'));
      printText(run, std::string(c.itemLength, 'y'));
      EXPECT_EQ(consoleColumn(run), c.lineEndFirst ? static_cast<int>(c.itemLength)
                                                : c.startColumn + static_cast<int>(c.itemLength));
    });
    const std::string expected = std::string(static_cast<std::size_t>(c.startColumn), 'x') +
                                 (c.lineEndFirst ? "\r\n" : "") + std::string(c.itemLength, 'y');
    EXPECT_EQ(result.output, expected) << c.startColumn << " + " << c.itemLength;
  }
}

// 70 + 20 passes 80, so the break comes before the y's; the line end then resets the column.
TEST(ConsoleForms, LineItemIsWrappedToo) {
  const testing::RunResult result = runInProcess([](dravolk::Run& run) {
    printText(run, std::string(70, 'x'));
    printLine(run, std::string(20, 'y'));
    printLine(run, std::string(120, 'z'));  // at column 0: written whole
  });
  EXPECT_EQ(result.output, std::string(70, 'x') + "\r\n" + std::string(20, 'y') + "\r\n" +
                               std::string(120, 'z') + "\r\n");
}

}  // namespace
}  // namespace dravolk
