#include "scan/message_listing.h"

#include <cstddef>
#include <cstdint>

#include "control/files.h"
#include "control/numbers.h"
#include "platform/dos_rules.h"

namespace dravolk {

namespace {

// Ascending as signed 16-bit numbers, in two passes of a byte each: the
// names come in the directory's own order, and a comparison sort of
// 32,000 of them costs several times as much.
void sortNumbers(std::vector<std::int16_t>& numbers) {
  std::vector<std::int16_t> other(numbers.size());
  for (const int shift : {0, 8}) {
    std::size_t starts[257] = {};
    const auto digit = [shift](std::int16_t number) {
      return ((static_cast<std::uint16_t>(number) ^ 0x8000u) >> shift) & 0xFFu;  // the sign bit flipped: signed order
    };
    for (const std::int16_t number : numbers) ++starts[digit(number) + 1];
    for (std::size_t i = 1; i < 257; ++i) starts[i] += starts[i - 1];
    for (const std::int16_t number : numbers) other[starts[digit(number)]++] = number;
    numbers.swap(other);
  }
}

}  // namespace

std::int16_t numberReadFromName(std::string_view name) {
  // The usual name, up to five digits and a dot not followed by what could
  // continue a number (12.MSG), read as the integer it is; any other the
  // full way.
  unsigned value = 0;
  std::size_t digits = 0;
  while (digits < name.size() && digits < 5 && name[digits] >= '0' && name[digits] <= '9') {
    value = value * 10 + static_cast<unsigned>(name[digits] - '0');
    ++digits;
  }
  if (digits > 0 && value <= 32767 && digits < name.size() && name[digits] == '.') {
    const std::size_t next = digits + 1;
    const char after = next < name.size() ? upperCaseAscii(name[next]) : '\0';
    if (!(after >= '0' && after <= '9') && after != 'E' && after != 'D') return static_cast<std::int16_t>(value);
  }
  return toInt16(readNumber(name));
}

std::vector<std::int16_t> listMessageNumbers(Run& run, std::string_view pattern) {
  // Each name is read as its number as it comes; the names themselves are
  // not kept. The count still runs through the slots of a name list that
  // grows by 100, so that its 16-bit limit raises 6 where the list would.
  std::vector<std::int16_t> numbers;
  std::string_view name = findFirstMatchView(run, pattern);
  // When nothing matched, the empty name stands in slot 1 and reads as 0.
  numbers.push_back(numberReadFromName(name));
  if (!name.empty()) {
    int slots = nameListStep;
    for (int slot = 2;; slot = checkedCount(slot + 1)) {
      name = findNextMatchView(run);
      if (name.empty()) break;
      numbers.push_back(numberReadFromName(name));
      if (slot == slots) slots = checkedCount(static_cast<long>(slots) + nameListStep);
    }
  }
  sortNumbers(numbers);
  return numbers;
}

}  // namespace dravolk
