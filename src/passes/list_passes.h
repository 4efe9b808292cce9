// The passes that work from DV.$$$; each ends the run.
#pragma once

#include "control/path_list.h"

namespace dravolk {

struct Run;  // control/run_context.h

[[noreturn]] void runTPass(Run& run, PathList& paths);
[[noreturn]] void runKPass(Run& run, PathList& paths);
[[noreturn]] void runRPass(Run& run, PathList& paths);

}  // namespace dravolk
