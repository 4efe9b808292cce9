// The console forms: line, text and number form, with the wrap rule.
// Console output is written at once and never fails.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace dravolk {

struct Run;  // control/run_context.h

using ConsoleWriter = std::function<void(std::string_view)>;

// A run's console: where its bytes go, the width the wrap rule uses, and
// the column the last item ended in.
class Console {
 public:
  // An empty writer is the host's console; a width of 0 is asked of the
  // host once, at the first item that needs it.
  Console(ConsoleWriter writer, int width);

  void writeBytes(std::string_view bytes);
  // Items and lines by the wrap rule: an item never starts past the right
  // edge unless it starts a line; it is never split.
  void writeItem(std::string_view item);
  void writeLine(std::string_view text);
  // Bytes that end in a line end, worded by the host and not wrapped.
  void writeEndedLine(std::string_view bytes);
  int column() const { return column_; }

 private:
  int width();

  ConsoleWriter writer_;
  int width_;
  int column_ = 0;
};

void printLine(Run& run, std::string_view text);
void printText(Run& run, std::string_view text);
void printNumber(Run& run, std::int16_t value);

// Sign position (blank or '-') and the digits: " 0", "-32768".
std::string formatSignedDecimal(std::int16_t value);

// Characters written since the last line end.
int consoleColumn(Run& run);

}  // namespace dravolk
