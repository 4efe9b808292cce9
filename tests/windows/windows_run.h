// Runs of dravolk.exe that only Windows can set up: a raw command line, and
// a standard output whose reader is gone or that is not there at all.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "support/program_run.h"

namespace dravolk::testing {

enum class StandardOutput { caught, readerGone, none };

// `tail` is put behind the quoted program name as it is, blanks and tabs
// included.
RunResult runDravolkWithTail(const std::string& tail, const std::filesystem::path& directory,
                             const std::map<std::string, std::string>& environment = {},
                             StandardOutput output = StandardOutput::caught);

}  // namespace dravolk::testing
