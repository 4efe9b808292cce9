// The one way a start of the cycle ends early: an exit status and the line
// that says why, thrown where the cause is found and caught only in main.
#pragma once

#include <string>

namespace dravolk::cycle {

namespace exitStatus {
constexpr int done = 0;
constexpr int stopped = 1;
constexpr int refused = 2;
constexpr int handedOver = 3;
constexpr int held = 4;
constexpr int lockHeld = 75;
}  // namespace exitStatus

struct CycleFailure {
  int status;
  std::string text;
  // Already written to the log and standard error by the thrower.
  bool reported = false;
};

[[noreturn]] inline void refuse(std::string text, int status = exitStatus::refused) {
  throw CycleFailure{status, std::move(text)};
}

}  // namespace dravolk::cycle
