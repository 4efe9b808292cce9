// Child processes for the tests and the benchmarks: a program started in a
// directory with its standard output caught, thrown away or given, or a
// piece of code run in a forked child. POSIX only.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dravolk::testing {

struct ChildSetup {
  std::filesystem::path directory;  // empty: the caller's
  // The whole environment as NAME=value entries; none: the caller's.
  std::optional<std::vector<std::string>> environment;
  // Standard output: a pipe that the caller reads unless one of these says
  // otherwise. Standard input is /dev/null; standard error is the caller's.
  bool discardOutput = false;
  int output = -1;  // a descriptor to give the child as its standard output
  // Runs in the child after its descriptors are set, just before the exec.
  // The child of a threaded parent may only make async-signal-safe calls
  // here (setrlimit, setsid, ioctl, dup2, ...). False ends the child with 125.
  std::function<bool()> prepare;
};

struct StartedChild {
  pid_t pid = -1;
  int output = -1;  // the read end of the output pipe, or -1
};

struct ChildRun {
  std::string output;  // standard output, byte for byte (caught output only)
  int exitCode = -1;   // the exit status, or 128 plus the number of the signal that ended it
  int signal = 0;      // the signal that ended it, 0 if none
  double seconds = 0;     // wall time from start to end
  double cpuSeconds = 0;  // user and system time
  long peakKilobytes = 0;
};

// The caller's environment with `changes` put in (a name given replaces
// the caller's variable of that name).
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& changes);

// Starts `command` (the program is looked up on PATH when its name holds
// no slash). Throws std::runtime_error when no child can be made; a program
// that cannot be executed ends the child with 127, a directory that cannot
// be entered with 126.
StartedChild startChild(const std::vector<std::string>& command, const ChildSetup& setup = {});

// Reads a descriptor to its end, then closes it.
std::string readToEnd(int descriptor);

// Waits for the child's end; fills everything but the output and the wall
// time.
ChildRun waitForChild(pid_t pid);

// Starts the command, reads its output to the end and waits for it.
ChildRun runChild(const std::vector<std::string>& command, const ChildSetup& setup = {});

// Runs `body` in a forked child whose standard output is a pipe, then ends
// the child with exit code 0. Only for single-threaded callers: the child
// runs ordinary code of this program.
ChildRun runInChild(const std::function<void()>& body);

}  // namespace dravolk::testing
