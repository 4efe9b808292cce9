// The entry, the fatal-failure trap, and runMain with its banner, usage
// text and dispatch. The end of every run is in end_program.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "control/end_program.h"

namespace dravolk {

struct Run;  // control/run_context.h

// The trap reports one failure a run at most.
class Trap {
 public:
  // True the first time only.
  bool enter() {
    const bool first = !entered_;
    entered_ = true;
    return first;
  }

 private:
  bool entered_ = false;
};

inline constexpr std::string_view versionText = "1.4";
// Printed right behind the version on the banner line: 39 characters, a
// blank first.
inline constexpr std::string_view creditLine = " - prepares netmail for its robot runs.";
static_assert(creditLine.size() == 39 && creditLine.front() == ' ');

// Makes the run, arms the trap and runs runMain; never returns.
[[noreturn]] void runEntry(std::string commandTail);
[[noreturn]] void runMain(Run& run);

void printBanner(Run& run);
void printUsage(Run& run);

// The trap's report; ends the run with 255.
[[noreturn]] void reportFatalFailure(Run& run, int failureNumber);

}  // namespace dravolk
