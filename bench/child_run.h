// Runs a program as a child through child_runner and reads back its wall
// and CPU time, peak memory and exit code. The one place the benches start
// children.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace dravolk::bench {

struct ChildRun {
  double seconds = 0;
  double cpuSeconds = 0;  // user and system time
  long peakKilobytes = 0;
  int exitCode = -1;
};

// `user` -1 runs the child as the caller; any other number as that user.
inline ChildRun runChild(const std::string& runner, const std::vector<std::string>& command,
                         const std::string& directory, long user = -1) {
  std::vector<std::string> words = {runner, std::to_string(user), directory};
  words.insert(words.end(), command.begin(), command.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int output[2];
  ChildRun run;
  if (pipe(output) != 0) return run;
  const pid_t child = fork();
  if (child == 0) {
    dup2(output[1], STDOUT_FILENO);
    close(output[0]);
    close(output[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(output[1]);
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = read(output[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  close(output[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (std::sscanf(text.c_str(), "%lf %lf %ld %d", &run.seconds, &run.cpuSeconds, &run.peakKilobytes, &run.exitCode) != 4) {
    run.exitCode = -1;
  }
  return run;
}

}  // namespace dravolk::bench
