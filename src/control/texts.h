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
inline char upperCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace dravolk
