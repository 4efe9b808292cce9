#include "control/console.h"

#include "control/run_context.h"

namespace dravolk {

namespace {

constexpr std::string_view lineEnd = "\r\n";

void writeItem(std::string_view item) {
  int& column = currentRun().consoleColumn;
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
  // The same bytes as writeItem and the line's end, in one write; built on
  // the stack, so that a line can be shown when no memory is left.
  char line[256];
  int& column = currentRun().consoleColumn;
  if (text.size() + 2 * lineEnd.size() > sizeof line) {
    writeItem(text);
    writeConsoleBytes(lineEnd);
    column = 0;
    return;
  }
  std::size_t length = 0;
  if (column != 0 && column + static_cast<long>(text.size()) > consoleWidth()) {
    length = lineEnd.copy(line, lineEnd.size());
  }
  length += text.copy(line + length, text.size());
  length += lineEnd.copy(line + length, lineEnd.size());
  writeConsoleBytes(std::string_view(line, length));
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

int consoleColumn() { return currentRun().consoleColumn; }

}  // namespace dravolk
