// The console forms: line, text and number form, with the wrap rule.
// Console output is written at once and never fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dravolk {

struct Run;  // control/run_context.h

void printLine(Run& run, std::string_view text);
void printText(Run& run, std::string_view text);
void printNumber(Run& run, std::int16_t value);

// Sign position (blank or '-') and the digits: " 0", "-32768".
std::string formatSignedDecimal(std::int16_t value);

// Characters written since the last line end.
int consoleColumn(Run& run);

}  // namespace dravolk
