// The passes that work from DV.$$$; each ends the run.
#pragma once

#include "control/path_list.h"

namespace dravolk {

[[noreturn]] void runTPass(PathList& paths);
[[noreturn]] void runKPass(PathList& paths);
[[noreturn]] void runRPass(PathList& paths);

}  // namespace dravolk
