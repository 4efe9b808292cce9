// What one run works against and keeps: the file system, the console
// writer and width, the process end, and each module's state (console
// column, open files, listing, kept name check, trap). runEntry makes one
// and hands it down by reference to the pass and every operation it calls;
// a fresh run is a fresh Run, so nothing of the last one can be left over.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "control/run_state.h"
#include "platform/file_system.h"

namespace dravolk {

using ConsoleWriter = std::function<void(std::string_view)>;
// `end` must not return (a test's throws).
using ProcessEnd = void (*)(int exitCode);

struct Run {
  // The host's own file system, made for this run alone.
  Run();
  // Another file system (a test's); it must outlive the run.
  explicit Run(FileSystem& fileSystem);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

 private:
  std::unique_ptr<FileSystem> hostFileSystem_;  // before fileSystem, which may refer to it

 public:
  FileSystem& fileSystem;
  ConsoleWriter consoleWriter;  // empty: the host's console
  int consoleWidth = 0;         // 0: asked of the host on first use
  ProcessEnd processEnd = nullptr;  // nullptr: the host's
  std::string commandTail;          // as the host handed it over

  int consoleColumn = 0;
  std::vector<OpenFileRecord> openFiles;  // file number n is openFiles[n - 1]
  Listing listing;
  // The first block read ahead; each further one is twice the last, up to
  // a limit, so that a list is mostly read at once and a file without end
  // is never held whole (tests make it tiny).
  std::size_t firstReadAhead = usualFirstReadAhead;
  OperationName operationName;
  bool trapEntered = false;
};

// The run in progress, for the one caller that cannot be handed it: the
// new handler, called by operator new wherever the heap ran out, reports
// through the trap of this run. Only the entry and a test's run make one
// current (RunScope).
Run& currentRun();

// Makes a run the current one for its lifetime, the one before it again
// afterwards.
class RunScope {
 public:
  explicit RunScope(Run& run);
  ~RunScope();
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

 private:
  Run* outer_;
};

void writeConsoleBytes(Run& run, std::string_view bytes);
// The width the wrap rule uses; taken from the host once per run.
int consoleWidth(Run& run);
[[noreturn]] void endProcess(Run& run, int exitCode);

}  // namespace dravolk
