#include "support/started_run.h"

#include "support/child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace dravolk::testing {

StartedRun::StartedRun(const std::vector<std::string>& arguments, const std::filesystem::path& directory,
                       std::optional<rlim_t> openFiles) {
  std::vector<std::string> command = dravolkCommand();
  command.insert(command.end(), arguments.begin(), arguments.end());
  ChildSetup setup;
  setup.directory = directory;
  setup.prepare = [openFiles] {
    if (openFiles) {
      // The limit is the run's own: what the test's parent left open (a
      // shell's extra descriptors, a build tool's pipes) must not count
      // against it. Standard input, output and error stay.
      if (close_range(3, ~0u, 0) != 0) return false;
      const rlimit limit{*openFiles, *openFiles};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    }
    alarm(60);
    return true;
  };
  const StartedChild started = startChild(command, setup);
  child_ = started.pid;
  output_ = started.output;
}

StartedRun::~StartedRun() {
  if (child_ > 0 && !collected_) finish();
}

bool StartedRun::finished() {
  if (collected_) return true;
  if (waitpid(child_, &status_, WNOHANG) != child_) return false;
  collected_ = true;
  return true;
}

RunResult StartedRun::finish() {
  RunResult result;
  result.output = readToEnd(output_);
  output_ = -1;
  if (!collected_) {
    while (waitpid(child_, &status_, 0) < 0 && errno == EINTR) {
    }
    collected_ = true;
  }
  result.exitCode = WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  return result;
}

}  // namespace dravolk::testing
