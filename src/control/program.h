// The entry, the fatal-failure trap, the end of every run, and runMain with
// its banner, usage text and dispatch.
#pragma once

#include <cstdint>
#include <string_view>

namespace dravolk {

inline constexpr std::string_view versionText = "1.4";
// Printed right behind the version on the banner line: 39 characters, a
// blank first.
inline constexpr std::string_view creditLine = " - prepares netmail for its robot runs.";
static_assert(creditLine.size() == 39 && creditLine.front() == ' ');

// Arms the trap and runs runMain; never returns.
[[noreturn]] void runEntry();
[[noreturn]] void runMain();

void printBanner();
void printUsage();

// Writes out and closes every open file, then ends the process.
[[noreturn]] void endProgram(std::uint8_t exitCode);
[[noreturn]] void reportFatalFailure(int failureNumber);

}  // namespace dravolk
