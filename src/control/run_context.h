// What one run works against and keeps: the file system, the console, the
// process end, and each module's state (the console's column, the open
// files, the kept name check, the trap), in a type of the module's own.
// runEntry makes one and hands it down by reference to the pass and every
// operation it calls; a fresh run is a fresh Run, so nothing of the last
// one can be left over.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "control/console.h"
#include "control/files.h"
#include "control/name_check.h"
#include "control/program.h"
#include "platform/file_system.h"

namespace dravolk {

// `end` must not return (a test's throws).
using ProcessEnd = void (*)(int exitCode);

// What a run takes from whoever makes it other than the entry: a test's
// console, process end and read-ahead.
struct RunOptions {
  ConsoleWriter consoleWriter;      // empty: the host's console
  int consoleWidth = 0;             // 0: asked of the host on first use
  ProcessEnd processEnd = nullptr;  // nullptr: the host's
  std::size_t firstReadAhead = usualFirstReadAhead;
};

struct Run {
  // The host's own file system, made for this run alone.
  explicit Run(RunOptions options = {});
  // Another file system (a test's); it must outlive the run.
  explicit Run(FileSystem& fileSystem, RunOptions options = {});
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

 private:
  std::unique_ptr<FileSystem> hostFileSystem_;  // before fileSystem, which may refer to it
  ProcessEnd processEnd_;

 public:
  FileSystem& fileSystem;
  std::string commandTail;  // as the host handed it over

  Console console;
  Files files;
  OperationNameCheck names;
  Trap trap;

  [[noreturn]] void endProcess(int exitCode);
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

}  // namespace dravolk
