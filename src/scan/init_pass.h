#pragma once

#include <string>

#include "control/path_list.h"

namespace dravolk {

struct Run;  // control/run_context.h

// "Dravolk Init {NetmailDir}": scans, writes DV.$$$, ends the run.
[[noreturn]] void runInitPass(Run& run, const std::string& pattern, const std::string& directoryPrefix,
                              PathList& paths);

}  // namespace dravolk
