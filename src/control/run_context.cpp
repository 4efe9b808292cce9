#include "control/run_context.h"

#include "platform/host.h"

namespace dravolk {

namespace {
// The run in progress, for the new handler alone: operator new calls it
// wherever the heap ran out, with nothing to hand it.
Run* runInProgress = nullptr;
}  // namespace

Run::Run() : hostFileSystem_(makeHostFileSystem()), fileSystem(*hostFileSystem_) {}
Run::Run(FileSystem& fileSystem) : fileSystem(fileSystem) {}

Run::~Run() {
  // What a run left open (a test's run that ended by a failure) is let go
  // on its own file system; endProgram has written out what it should.
  for (OpenFileRecord& record : openFiles) {
    if (record.inUse) fileSystem.closeFile(record.handle);
  }
}

Run& currentRun() { return *runInProgress; }

RunScope::RunScope(Run& run) : outer_(runInProgress) { runInProgress = &run; }
RunScope::~RunScope() { runInProgress = outer_; }

void writeConsoleBytes(Run& run, std::string_view bytes) {
  if (run.consoleWriter) {
    run.consoleWriter(bytes);
  } else {
    hostWriteConsole(bytes);
  }
}

int consoleWidth(Run& run) {
  if (run.consoleWidth == 0) run.consoleWidth = hostConsoleWidth();
  return run.consoleWidth;
}

void endProcess(Run& run, int exitCode) {
  if (const ProcessEnd end = run.processEnd; end != nullptr) end(exitCode);
  hostEndProcess(exitCode);
}

}  // namespace dravolk
