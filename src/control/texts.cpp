/*
 * Cuts and upper-cases text, returning new strings.
 */
#include "control/texts.h"

#include "control/failure.h"

namespace dravolk {

std::string leftPart(std::string_view text, long length) {
  // Must precede the cast, which would turn -1 into a huge count and return the whole text.
  if (length < 0) raiseFailure(failure::illegalFunctionCall);
  return std::string(text.substr(0, static_cast<std::size_t>(length)));
}

std::string upperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = upperCaseAscii(c);
  return result;
}

}  // namespace dravolk
