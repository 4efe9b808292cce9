/*
 * Starts child processes with fork and execve, or runs a function in a forked copy of this
 * process, and collects output, exit state, time and memory. Everything that allocates is done
 * before the fork; the child then sets up its descriptors and directory and either execs or leaves
 * through _exit. A caught child hands back a pipe end that must be read to its end before the
 * wait, and runChild keeps that order. waitForChild turns the wait status and resource usage into
 * a ChildRun, and the callers add wall time and output.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace dravolk::testing {

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The program as execve takes it: a name without a slash is looked up on
// PATH here, in the parent, so that the child only has to exec.
std::string programPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string directories = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = directories.find(':', start);
    // On the last entry colon is npos; the huge length is cut to what is left, so the tail needs
    // no case of its own.
    std::string_view directory = std::string_view(directories).substr(start, colon - start);
    // An empty PATH entry, as in "/bin::/usr/bin", stands for the current directory.
    if (directory.empty()) directory = ".";
    // Built in one go: GCC 12 warns (-Wrestrict) on an append to a string
    // taken from substr, wrongly, at -O2.
    std::string candidate;
    candidate.reserve(directory.size() + 1 + name.size());
    candidate.append(directory).append("/").append(name);
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    // No entry held it. The bare name goes to execve, which does no PATH search itself.
    if (colon == std::string::npos) return name;
    start = colon + 1;
  }
}

// Builds the null-ended array that execve reads. The pointers lead into the strings, so `texts`
// must stay alive and unchanged for as long as the array is used.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

std::vector<std::string> environmentWith(const std::map<std::string, std::string>& changes) {
  std::vector<std::string> result;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string entry = *variable;
    // An entry without '=' counts as a name in full, because substr takes the whole text when find
    // gives npos.
    if (changes.count(entry.substr(0, entry.find('='))) == 0) result.push_back(entry);
  }
  for (const auto& [name, value] : changes) result.push_back(name + "=" + value);
  return result;
}

StartedChild startChild(const std::vector<std::string>& command, const ChildSetup& setup) {
  if (command.empty()) throw std::runtime_error("no command to start");
  // Everything the child needs is made before the fork: in a threaded
  // parent the child may not allocate.
  std::vector<std::string> words = command;
  const std::string program = programPath(words[0]);
  std::vector<char*> argv = pointersTo(words);
  std::vector<std::string> entries = setup.environment ? *setup.environment : environmentWith({});
  std::vector<char*> envp = pointersTo(entries);
  const std::string directory = setup.directory.string();

  int pipeEnds[2] = {-1, -1};
  // A descriptor given by the caller wins over discardOutput; a pipe is made only when neither is
  // set.
  const bool caught = setup.output < 0 && !setup.discardOutput;
  // O_CLOEXEC keeps both pipe ends out of the executed program; the copy that dup2 puts on
  // standard output does not carry the flag.
  if (caught && pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = fork();
  if (child < 0) {
    if (caught) {
      close(pipeEnds[0]);
      close(pipeEnds[1]);
    }
    throw std::runtime_error("fork failed");
  }
  if (child == 0) {
    int output = setup.output;
    if (caught) output = pipeEnds[1];
    if (setup.discardOutput && setup.output < 0) output = open("/dev/null", O_WRONLY);
    // A negative descriptor here means that /dev/null did not open.
    if (output < 0 || dup2(output, STDOUT_FILENO) < 0) _exit(125);
    const int nothing = open("/dev/null", O_RDONLY);
    if (nothing < 0 || dup2(nothing, STDIN_FILENO) < 0) _exit(125);
    if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
    if (setup.prepare && !setup.prepare()) _exit(125);
    execve(program.c_str(), argv.data(), envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent, which would otherwise run or be written twice.
    _exit(127);
  }
  StartedChild started;
  started.pid = child;
  if (caught) {
    // While the parent holds a write end, a reader of the pipe would never see its end.
    close(pipeEnds[1]);
    started.output = pipeEnds[0];
  }
  return started;
}

std::string readToEnd(int descriptor) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(descriptor, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // A read error ends the loop like the end of the data, and the bytes read so far are returned.
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  close(descriptor);
  return bytes;
}

ChildRun waitForChild(pid_t pid) {
  int status = 0;
  rusage usage{};
  // wait4 gives the usage of this one child, where getrusage would sum up all children waited for.
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) throw std::runtime_error(std::string("wait4 failed: ") + std::strerror(errno));
  }
  ChildRun run;
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    run.signal = WTERMSIG(status);
    // The shell's convention: a child ended by signal 9 gets exit code 137.
    run.exitCode = 128 + run.signal;
  }
  // Seconds and microseconds are summed apart: 0.7 s of user and 1.5 s of system time give 1 +
  // 1200000 / 1e6 = 2.2.
  run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.peakKilobytes = usage.ru_maxrss;
  return run;
}

ChildRun runChild(const std::vector<std::string>& command, const ChildSetup& setup) {
  const auto start = std::chrono::steady_clock::now();
  const StartedChild child = startChild(command, setup);
  // Reading comes before waiting: a child that fills the pipe blocks until someone reads, and a
  // parent already waiting would block with it.
  std::string output = child.output >= 0 ? readToEnd(child.output) : std::string();
  ChildRun run = waitForChild(child.pid);
  run.seconds = secondsSince(start);
  run.output = std::move(output);
  return run;
}

ChildRun runInChild(const std::function<void()>& body) {
  const auto start = std::chrono::steady_clock::now();
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    alarm(30);  // a console write that hangs ends the child instead of the test run
    dup2(pipeEnds[1], STDOUT_FILENO);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    body();
    // Text still in a stdio buffer is lost here, so `body` has to flush what it wants caught.
    _exit(0);
  }
  close(pipeEnds[1]);
  std::string output = readToEnd(pipeEnds[0]);
  ChildRun run = waitForChild(child);
  run.seconds = secondsSince(start);
  run.output = std::move(output);
  return run;
}

}  // namespace dravolk::testing
