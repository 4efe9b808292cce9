// Numbers read from texts, and the 16-bit range every count keeps to.
#pragma once

#include <cstdint>
#include <string_view>

namespace dravolk {

// Reads a number from the start of a text: sign, digits, point, an E or D
// exponent; &H hexadecimal, &O or & octal. No number reads as 0. A value past
// the range of a double raises 6.
double readNumber(std::string_view text);
// The same reading without the shortcut for plain digits, which must give
// the same results (the fuzz target compares the two).
double readNumberInFull(std::string_view text);

// Nearest integer, a half to the even neighbour; outside -32768..32767
// raises 6.
std::int16_t toInt16(double value);

// A count or slot number that must stay 16-bit: raises 6 past 32767.
std::int16_t checkedCount(long value);

}  // namespace dravolk
