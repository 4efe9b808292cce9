/*
 * Sizes text lists and turns slot numbers into vector indexes; each new size passes checkedCount
 * before the vector changes, so a refused growth or cut leaves the list intact.
 */
#include "control/path_list.h"

#include "control/failure.h"
#include "control/numbers.h"

namespace dravolk {

TextList createTextList(long slots) {
  if (slots < 1) raiseFailure(failure::subscriptOutOfRange);
  TextList list;
  list.slots.resize(static_cast<std::size_t>(checkedCount(slots)));
  return list;
}

int slotCount(const TextList& list) { return static_cast<int>(list.slots.size()); }

namespace {

// With 25 slots, slot 25 gives index 24, while 0 and 26 raise 9.
std::size_t checkedSlot(const TextList& list, int slot) {
  if (slot < 1 || slot > slotCount(list)) raiseFailure(failure::subscriptOutOfRange);
  return static_cast<std::size_t>(slot - 1);
}

}  // namespace

std::string& slotAt(TextList& list, int slot) { return list.slots[checkedSlot(list, slot)]; }
const std::string& slotAt(const TextList& list, int slot) { return list.slots[checkedSlot(list, slot)]; }

void growTextList(TextList& list, int more) {
  list.slots.resize(static_cast<std::size_t>(checkedCount(slotCount(list) + static_cast<long>(more))));
}

void cutTextList(TextList& list, long lastSlot) {
  if (lastSlot < 1) raiseFailure(failure::subscriptOutOfRange);
  // resize also grows: a lastSlot past the current end adds empty slots.
  list.slots.resize(static_cast<std::size_t>(checkedCount(lastSlot)));
}

}  // namespace dravolk
