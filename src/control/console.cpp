#include "control/console.h"

#include "control/run_context.h"

namespace dravolk {

namespace {

constexpr std::string_view lineEnd = "\r\n";

void writeItem(Run& run, std::string_view item) {
  int& column = run.consoleColumn;
  const long length = static_cast<long>(item.size());
  // The wrap rule: an item never starts past the right edge unless it
  // starts a line; it is never split.
  if (column != 0 && column + length > consoleWidth(run)) {
    writeConsoleBytes(run, lineEnd);
    column = 0;
  }
  writeConsoleBytes(run, item);
  column += static_cast<int>(item.size());
}

}  // namespace

void printLine(Run& run, std::string_view text) {
  // The same bytes as writeItem and the line's end, in one write; built on
  // the stack, so that a line can be shown when no memory is left.
  char line[256];
  int& column = run.consoleColumn;
  if (text.size() + 2 * lineEnd.size() > sizeof line) {
    writeItem(run, text);
    writeConsoleBytes(run, lineEnd);
    column = 0;
    return;
  }
  std::size_t length = 0;
  if (column != 0 && column + static_cast<long>(text.size()) > consoleWidth(run)) {
    length = lineEnd.copy(line, lineEnd.size());
  }
  length += text.copy(line + length, text.size());
  length += lineEnd.copy(line + length, lineEnd.size());
  writeConsoleBytes(run, std::string_view(line, length));
  column = 0;
}

void printText(Run& run, std::string_view text) { writeItem(run, text); }

void printNumber(Run& run, std::int16_t value) { writeItem(run, formatSignedDecimal(value) + ' '); }

std::string formatSignedDecimal(std::int16_t value) {
  std::string digits;
  long magnitude = value < 0 ? -static_cast<long>(value) : value;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  return (value < 0 ? '-' : ' ') + digits;
}

int consoleColumn(Run& run) { return run.consoleColumn; }

}  // namespace dravolk
