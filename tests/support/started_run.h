// A run of the built program started now and collected later, so that a
// test can start passes side by side or give one fewer file handles. The
// program's standard input is /dev/null; a run still going after a minute
// is ended by an alarm (a FIFO opened by mistake would block).
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/program_run.h"

namespace dravolk::testing {

class StartedRun {
 public:
  // `openFiles`: the run's limit on open descriptors, when given.
  StartedRun(const std::vector<std::string>& arguments, const std::filesystem::path& directory,
             std::optional<rlim_t> openFiles = std::nullopt);
  ~StartedRun();
  StartedRun(const StartedRun&) = delete;
  StartedRun& operator=(const StartedRun&) = delete;

  // Whether the run has ended, without waiting for it.
  bool finished();
  // Waits for the end; what it printed and its exit code.
  RunResult finish();

 private:
  pid_t child_ = -1;
  int output_ = -1;
  int status_ = 0;
  bool collected_ = false;
};

}  // namespace dravolk::testing
