// The one way a run ends: every pass, the usage row and the trap end here.
#pragma once

#include <cstdint>

namespace dravolk {

struct Run;  // control/run_context.h

// Writes out and closes every open file, then ends the process with the
// exit code (255 instead when writing out fails: the host reports that).
[[noreturn]] void endProgram(Run& run, std::uint8_t exitCode);

}  // namespace dravolk
