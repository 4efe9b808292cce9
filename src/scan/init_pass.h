#pragma once

#include <string>

#include "control/path_list.h"

namespace dravolk {

// "Dravolk Init {NetmailDir}": scans, writes DV.$$$, ends the run.
[[noreturn]] void runInitPass(const std::string& pattern, const std::string& directoryPrefix,
                              PathList& paths);

}  // namespace dravolk
