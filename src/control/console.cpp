#include "control/console.h"

#include "control/run_context.h"
#include "control/run_state.h"

namespace dravolk {

namespace {

int column = 0;

constexpr std::string_view lineEnd = "\r\n";

void writeItem(std::string_view item) {
  const long length = static_cast<long>(item.size());
  // The wrap rule: an item never starts past the right edge unless it
  // starts a line; it is never split.
  if (column != 0 && column + length > consoleWidth()) {
    writeConsoleBytes(lineEnd);
    column = 0;
  }
  writeConsoleBytes(item);
  column += static_cast<int>(item.size());
}

}  // namespace

void printLine(std::string_view text) {
  writeItem(text);
  writeConsoleBytes(lineEnd);
  column = 0;
}

void printText(std::string_view text) { writeItem(text); }

void printNumber(std::int16_t value) { writeItem(formatSignedDecimal(value) + ' '); }

std::string formatSignedDecimal(std::int16_t value) {
  std::string digits;
  long magnitude = value < 0 ? -static_cast<long>(value) : value;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  return (value < 0 ? '-' : ' ') + digits;
}

int consoleColumn() { return column; }
void resetConsoleColumn() { column = 0; }

}  // namespace dravolk
