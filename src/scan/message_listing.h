// The numbers of the message files that a pattern lists, ascending.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace dravolk {

inline constexpr int nameListStep = 100;

// Every listed name counts, whether it reads as a number or not; a pattern
// that lists nothing gives the single number 0, so that the selection still
// looks at message 0 and a missing directory is found there. The listing
// count is the size of the result.
std::vector<std::int16_t> listMessageNumbers(std::string_view pattern);

// A listed name read as a message number: 12.MSG and 012.MSG are 12,
// README.MSG is 0, 40000.MSG raises 6.
std::int16_t messageNumberOfName(std::string_view name);

}  // namespace dravolk
