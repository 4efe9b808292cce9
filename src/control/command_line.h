// The command line: the mode word picks the pass, the rest is NetmailDir.
#pragma once

#include <string>
#include <string_view>

namespace dravolk {

struct CommandLine {
  std::string modeWord;
  std::string directoryPrefix;  // empty, or ending in a backslash
};

// The tail with leading blanks skipped and a to z made capitals.
std::string normaliseCommandTail(std::string_view rawTail);

// Removes blanks (32 only) at both ends.
std::string trimBlanks(std::string_view text);

// The tail as the host handed it over, normalised and split.
CommandLine splitCommandTail(std::string_view rawTail);
CommandLine splitNormalisedTail(std::string_view tail);

}  // namespace dravolk
