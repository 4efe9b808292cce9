// Text operations with the failures they can raise.
#pragma once

#include <string>
#include <string_view>

namespace dravolk {

// The first `length` characters; a negative length raises 5, one beyond
// the text gives the whole text.
std::string leftPart(std::string_view text, long length);

// Only a to z become A to Z.
std::string upperCase(std::string_view text);
char upperCase(char c);

}  // namespace dravolk
