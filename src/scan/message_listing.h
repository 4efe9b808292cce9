// The numbers of the message files that a pattern lists, ascending.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace dravolk {

struct Run;  // control/run_context.h

inline constexpr int nameListStep = 100;

// Every listed name counts, whether it reads as a number or not; a pattern
// that lists nothing gives the single number 0, so that the selection still
// looks at message 0 and a missing directory is found there. The listing
// count is the size of the result.
std::vector<std::int16_t> listMessageNumbers(Run& run, std::string_view pattern);

// A listed name read as a number from its first character, the way any
// number is read (sign, digits, point, exponent, &H and &O), then made a
// message number: 12.MSG and 012.MSG are 12, 1E3.MSG is 1000, README.MSG
// is 0, 40000.MSG raises 6.
std::int16_t numberReadFromName(std::string_view name);

}  // namespace dravolk
