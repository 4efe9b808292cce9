#include "control/numbers.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "control/failure.h"
#include "platform/dos_rules.h"

namespace dravolk {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// &H and &O numbers: digits of the base up to the first that does not fit.
double readRadixNumber(std::string_view digits, int base) {
  double value = 0;
  for (char c : digits) {
    const char upper = upperCaseAscii(c);
    int digit = -1;
    if (isDigit(upper)) digit = upper - '0';
    if (upper >= 'A' && upper <= 'F') digit = upper - 'A' + 10;
    if (digit < 0 || digit >= base) break;
    value = value * base + digit;
    if (!std::isfinite(value)) raiseFailure(failure::overflow);
  }
  return value;
}

// Digits, maybe a point, then a byte that cannot continue the number (or
// the end): the spelling of nearly every message name, 12.MSG. Up to 15
// digits the value is an integer a double holds exactly, which is what the
// full reading gives.
bool readPlainDigits(std::string_view text, double& value) {
  constexpr std::size_t exactDigits = 15;
  std::uint64_t digits = 0;
  std::size_t i = 0;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    if (i == exactDigits) return false;
    digits = digits * 10 + static_cast<unsigned>(text[i] - '0');
  }
  if (i == 0) return false;
  if (i < text.size() && text[i] == '.') ++i;
  if (i < text.size()) {
    const char next = upperCaseAscii(text[i]);
    if (isDigit(next) || next == 'E' || next == 'D') return false;
  }
  value = static_cast<double>(digits);
  return true;
}

}  // namespace

double readNumber(std::string_view text) {
  double value = 0;
  if (readPlainDigits(text, value)) return value;
  return readNumberInFull(text);
}

double readNumberInFull(std::string_view text) {
  if (!text.empty() && text[0] == '&') {
    if (text.size() > 1 && upperCaseAscii(text[1]) == 'H') return readRadixNumber(text.substr(2), 16);
    if (text.size() > 1 && upperCaseAscii(text[1]) == 'O') return readRadixNumber(text.substr(2), 8);
    return readRadixNumber(text.substr(1), 8);
  }
  // Collect what fits a decimal number, spelt so that strtod reads it.
  std::string number;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) number += text[i++];
  bool anyDigit = false;
  while (i < text.size() && isDigit(text[i])) {
    number += text[i++];
    anyDigit = true;
  }
  if (i < text.size() && text[i] == '.') {
    number += text[i++];
    while (i < text.size() && isDigit(text[i])) {
      number += text[i++];
      anyDigit = true;
    }
  }
  if (!anyDigit) return 0;
  if (i < text.size() && (upperCaseAscii(text[i]) == 'E' || upperCaseAscii(text[i]) == 'D')) {
    std::string exponent = "E";
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) exponent += text[j++];
    std::string exponentDigits;
    while (j < text.size() && isDigit(text[j])) exponentDigits += text[j++];
    if (!exponentDigits.empty()) number += exponent + exponentDigits;
  }
  errno = 0;
  const double value = std::strtod(number.c_str(), nullptr);
  if (errno == ERANGE && std::isinf(value)) raiseFailure(failure::overflow);
  if (!std::isfinite(value)) raiseFailure(failure::overflow);
  return value;
}

std::int16_t toInt16(double value) {
  // Adding and taking away 2^52 leaves no fraction, and the default
  // rounding settles a half to the even neighbour; larger magnitudes are
  // whole already. Done here so that the program needs no maths library.
#if FLT_EVAL_METHOD == 0
  constexpr double noFraction = 4503599627370496.0;
  double rounded = value;
  if (std::fabs(value) < noFraction) {
    rounded = value >= 0 ? (value + noFraction) - noFraction : (value - noFraction) + noFraction;
  }
#else
  // Wider intermediate results would round twice.
  const double rounded = std::nearbyint(value);
#endif
  if (!(rounded >= -32768.0 && rounded <= 32767.0)) raiseFailure(failure::overflow);
  return static_cast<std::int16_t>(rounded);
}

std::int16_t checkedCount(long value) {
  if (value < std::numeric_limits<std::int16_t>::min() ||
      value > std::numeric_limits<std::int16_t>::max()) {
    raiseFailure(failure::overflow);
  }
  return static_cast<std::int16_t>(value);
}

}  // namespace dravolk
