#include "scan/message_listing.h"

#include <algorithm>

#include "control/files.h"
#include "control/numbers.h"

namespace dravolk {

std::int16_t messageNumberOfName(std::string_view name) { return toInt16(readNumber(name)); }

std::vector<std::int16_t> listMessageNumbers(std::string_view pattern) {
  // Each name is read as its number as it comes; the names themselves are
  // not kept. The count still runs through the slots of a name list that
  // grows by 100, so that its 16-bit limit raises 6 where the list would.
  std::vector<std::int16_t> numbers;
  std::string_view name = findFirstMatchView(pattern);
  // When nothing matched, the empty name stands in slot 1 and reads as 0.
  numbers.push_back(messageNumberOfName(name));
  if (!name.empty()) {
    int slots = nameListStep;
    for (int slot = 2;; slot = checkedCount(slot + 1)) {
      name = findNextMatchView();
      if (name.empty()) break;
      numbers.push_back(messageNumberOfName(name));
      if (slot == slots) slots = checkedCount(static_cast<long>(slots) + nameListStep);
    }
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

}  // namespace dravolk
