// Text lists with slots numbered from 1, grown by fixed steps and cut to
// their final size: the path list and the listing's name list.
#pragma once

#include <string>
#include <vector>

namespace dravolk {

struct TextList {
  std::vector<std::string> slots;  // slot k is slots[k - 1]
};
using PathList = TextList;

inline constexpr int pathListStep = 25;

// Slots 1..slotCount, all empty; a last slot past 32767 raises 6.
TextList createTextList(long slotCount);
inline PathList createPathList() { return createTextList(pathListStep); }

int slotCount(const TextList& list);
// A slot outside 1..slotCount raises 9.
std::string& slotAt(TextList& list, int slot);
const std::string& slotAt(const TextList& list, int slot);
// Grows by `more` empty slots, keeping the contents; past 32767 raises 6.
void growTextList(TextList& list, int more);
// Cuts to slots 1..lastSlot; a last slot below 1 raises 9.
void cutTextList(TextList& list, long lastSlot);

}  // namespace dravolk
