#include "support/started_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace dravolk::testing {

StartedRun::StartedRun(const std::vector<std::string>& arguments, const std::filesystem::path& directory,
                       std::optional<rlim_t> openFiles) {
  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0) return;
  child_ = fork();
  if (child_ == 0) {
    dup2(output[1], STDOUT_FILENO);
    const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nothing >= 0) dup2(nothing, STDIN_FILENO);
    if (openFiles) {
      const rlimit limit{*openFiles, *openFiles};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(125);
    }
    alarm(60);
    if (chdir(directory.c_str()) != 0) _exit(126);
    std::vector<std::string> words{DRAVOLK_BINARY};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(output[1]);
  output_ = output[0];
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
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(output_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(got));
  }
  close(output_);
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
