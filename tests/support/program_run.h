// Runs the built program as a process, or a piece of the program in this
// process, and keeps what it printed and how it ended.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "control/run_context.h"

namespace dravolk::testing {

struct RunResult {
  std::string output;  // standard output, byte for byte
  int exitCode = -1;
};

// A fresh directory under the system's temporary directory, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The program under test as a command: the launcher, if any, then the program.
std::vector<std::string> dravolkCommand();

// Runs build/dravolk with the arguments in `directory`; `environment` adds
// or replaces variables.
RunResult runDravolk(const std::vector<std::string>& arguments, const std::filesystem::path& directory,
                     const std::map<std::string, std::string>& environment = {});

// Runs this build's own dravolk, whatever DRAVOLK_TEST_PROGRAM names: the
// reference that another host's program is compared with (Linux only).
RunResult runOwnDravolk(const std::vector<std::string>& arguments, const std::filesystem::path& directory,
                        const std::map<std::string, std::string>& environment = {});

// A fresh run over a file system, for tests that call pieces of the
// program directly; what it left open is closed when it goes.
class CurrentRun {
 public:
  explicit CurrentRun(FileSystem& fileSystem, RunOptions options = {}) : run_(fileSystem, std::move(options)) {}
  Run& run() { return run_; }

 private:
  Run run_;
};

// Runs `body` as a fresh run of the program in this process, over the file
// system given (else a fresh one of the host's): the console is captured,
// endProgram's exit code is kept, and a failure that escapes `body` goes to
// the trap as at the entry. The run reads ahead `firstReadAhead` bytes first.
RunResult runInProcess(FileSystem& fileSystem, const std::function<void(dravolk::Run&)>& body,
                       std::size_t firstReadAhead = usualFirstReadAhead);
RunResult runInProcess(const std::function<void(dravolk::Run&)>& body);

// The whole file; throws when it cannot be read.
std::string readFileBytes(const std::filesystem::path& file);
// Creates or replaces the file, and the directories on the way to it.
void writeFileBytes(const std::filesystem::path& file, const std::string& bytes);

// The console bytes of lines: each text followed by CR LF.
std::string consoleLines(const std::vector<std::string>& lines);

// The trap's report of a failure, as an 80-column console shows it: the
// directory line for 76 only, the number, the errorlevel line.
std::string trapLines(int failureNumber);

}  // namespace dravolk::testing
