#include "control/run_context.h"

#include <utility>

#include "platform/host.h"

namespace dravolk {

namespace {
// The run in progress, for the new handler alone: operator new calls it
// wherever the heap ran out, with nothing to hand it.
Run* runInProgress = nullptr;
}  // namespace

Run::Run(RunOptions options)
    : hostFileSystem_(makeHostFileSystem()),
      processEnd_(options.processEnd),
      fileSystem(*hostFileSystem_),
      console(std::move(options.consoleWriter), options.consoleWidth),
      files(options.firstReadAhead) {}

Run::Run(FileSystem& fileSystem, RunOptions options)
    : processEnd_(options.processEnd),
      fileSystem(fileSystem),
      console(std::move(options.consoleWriter), options.consoleWidth),
      files(options.firstReadAhead) {}

Run::~Run() = default;

void Run::endProcess(int exitCode) {
  if (processEnd_ != nullptr) processEnd_(exitCode);
  hostEndProcess(exitCode);
}

Run& currentRun() { return *runInProgress; }

RunScope::RunScope(Run& run) : outer_(runInProgress) { runInProgress = &run; }
RunScope::~RunScope() { runInProgress = outer_; }

}  // namespace dravolk
