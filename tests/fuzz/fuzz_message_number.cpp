// Any listed file name read as a message number: a number in 16 bits or
// failure 6, nothing else. Where the name starts with a plain decimal
// number (sign, digits, a point and digits, no exponent) its value is
// checked against a second reading. The reading with its shortcut for
// plain digits must give what the full reading gives, value and failure.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "control/numbers.h"
#include "fuzz/fuzz_run.h"
#include "scan/message_listing.h"

namespace {

using namespace dravolk;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

struct Plain {
  bool applies = false;  // the name's start is a plain decimal number, or no number at all
  bool overflow = false;
  int value = 0;
};

Plain readPlainDecimal(const std::string& name) {
  Plain plain;
  if (!name.empty() && name[0] == '&') return plain;  // &H and &O have their own rules
  std::size_t at = 0;
  if (at < name.size() && (name[at] == '+' || name[at] == '-')) ++at;
  const std::size_t digitsFrom = at;
  while (at < name.size() && isDigit(name[at])) ++at;
  std::size_t digits = at - digitsFrom;
  if (at < name.size() && name[at] == '.') {
    const std::size_t fractionFrom = ++at;
    while (at < name.size() && isDigit(name[at])) ++at;
    digits += at - fractionFrom;
  }
  if (digits == 0) {
    plain.applies = true;  // no number: 0
    return plain;
  }
  if (at < name.size() && std::strchr("EeDd", name[at]) != nullptr) return plain;
  const double value = std::strtod(name.substr(0, at).c_str(), nullptr);
  double whole = std::floor(value);
  const double fraction = value - whole;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0)) whole += 1;
  plain.applies = true;
  plain.overflow = !(whole >= -32768 && whole <= 32767);
  plain.value = plain.overflow ? 0 : static_cast<int>(whole);
  return plain;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  testing::MemoryFileSystem fileSystem;
  std::int16_t number = 0;
  const fuzz::PieceResult result = fuzz::runPiece(fileSystem, [&](Run&) { number = numberReadFromName(name); });
  FUZZ_CHECK(result.exitCode == -1);
  FUZZ_CHECK(result.failure == 0 || result.failure == failure::overflow);

  double quick = 0;
  double full = 0;
  const fuzz::PieceResult quickResult = fuzz::runPiece(fileSystem, [&](Run&) { quick = readNumber(name); });
  const fuzz::PieceResult fullResult = fuzz::runPiece(fileSystem, [&](Run&) { full = readNumberInFull(name); });
  FUZZ_CHECK(quickResult.failure == fullResult.failure);
  if (quickResult.failure == 0) FUZZ_CHECK(std::memcmp(&quick, &full, sizeof quick) == 0);
  std::int16_t fullNumber = 0;
  const fuzz::PieceResult fullNumberResult =
      fuzz::runPiece(fileSystem, [&](Run&) { fullNumber = toInt16(readNumberInFull(name)); });
  FUZZ_CHECK(fullNumberResult.failure == result.failure);
  if (result.failure == 0) FUZZ_CHECK(fullNumber == number);

  const Plain plain = readPlainDecimal(name);
  if (plain.applies) {
    FUZZ_CHECK((result.failure == failure::overflow) == plain.overflow);
    if (!plain.overflow) FUZZ_CHECK(number == plain.value);
  }
  return 0;
}
