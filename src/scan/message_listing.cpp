#include "scan/message_listing.h"

#include <algorithm>

#include "control/files.h"
#include "control/numbers.h"
#include "control/path_list.h"

namespace dravolk {

namespace {

// Slot 1 holds the empty text when nothing matched, which reads as
// message 0 like any other name.
TextList listNames(std::string_view pattern) {
  TextList names = createTextList(nameListStep);
  slotAt(names, 1) = findFirstMatch(pattern);
  int slot = 2;
  if (!slotAt(names, 1).empty()) {
    for (;;) {
      std::string name = findNextMatch();
      if (name.empty()) break;
      slotAt(names, slot) = std::move(name);
      if (slot == slotCount(names)) growTextList(names, nameListStep);
      slot = checkedCount(slot + 1);
    }
  }
  cutTextList(names, slot - 1);
  return names;
}

}  // namespace

std::int16_t messageNumberOfName(std::string_view name) { return toInt16(readNumber(name)); }

std::vector<std::int16_t> listMessageNumbers(std::string_view pattern) {
  const TextList names = listNames(pattern);
  std::vector<std::int16_t> numbers;
  numbers.reserve(names.slots.size());
  for (const std::string& name : names.slots) numbers.push_back(messageNumberOfName(name));
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

}  // namespace dravolk
