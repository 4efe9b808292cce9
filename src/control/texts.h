// Text operations with the failures they can raise.
#pragma once

#include <string>
#include <string_view>

#include "platform/dos_rules.h"

namespace dravolk {

// The first `length` characters; a negative length raises 5, one beyond
// the text gives the whole text.
std::string leftPart(std::string_view text, long length);

// Only a to z become A to Z, as upperCaseAscii turns each letter.
std::string upperCase(std::string_view text);
inline char upperCase(char c) { return upperCaseAscii(c); }

}  // namespace dravolk
