#include "control/console.h"

#include <utility>

#include "control/run_context.h"
#include "platform/host.h"

namespace dravolk {

namespace {

constexpr std::string_view lineEnd = "\r\n";

}  // namespace

Console::Console(ConsoleWriter writer, int width) : writer_(std::move(writer)), width_(width) {}

void Console::writeBytes(std::string_view bytes) {
  if (writer_) {
    writer_(bytes);
  } else {
    hostWriteConsole(bytes);
  }
}

int Console::width() {
  if (width_ == 0) width_ = hostConsoleWidth();
  return width_;
}

void Console::writeItem(std::string_view item) {
  const long length = static_cast<long>(item.size());
  if (column_ != 0 && column_ + length > width()) {
    writeBytes(lineEnd);
    column_ = 0;
  }
  writeBytes(item);
  column_ += static_cast<int>(item.size());
}

void Console::writeLine(std::string_view text) {
  // The same bytes as writeItem and the line's end, in one write; built on
  // the stack, so that a line can be shown when no memory is left.
  char line[256];
  if (text.size() + 2 * lineEnd.size() > sizeof line) {
    writeItem(text);
    writeBytes(lineEnd);
    column_ = 0;
    return;
  }
  std::size_t length = 0;
  if (column_ != 0 && column_ + static_cast<long>(text.size()) > width()) {
    length = lineEnd.copy(line, lineEnd.size());
  }
  length += text.copy(line + length, text.size());
  length += lineEnd.copy(line + length, lineEnd.size());
  writeBytes(std::string_view(line, length));
  column_ = 0;
}

void Console::writeEndedLine(std::string_view bytes) {
  writeBytes(bytes);
  column_ = 0;
}

void printLine(Run& run, std::string_view text) { run.console.writeLine(text); }

void printText(Run& run, std::string_view text) { run.console.writeItem(text); }

void printNumber(Run& run, std::int16_t value) { run.console.writeItem(formatSignedDecimal(value) + ' '); }

std::string formatSignedDecimal(std::int16_t value) {
  std::string digits;
  long magnitude = value < 0 ? -static_cast<long>(value) : value;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  return (value < 0 ? '-' : ' ') + digits;
}

int consoleColumn(Run& run) { return run.console.column(); }

}  // namespace dravolk
