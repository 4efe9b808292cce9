#include "control/end_program.h"

#include "control/failure.h"
#include "control/files.h"
#include "control/run_context.h"
#include "platform/host.h"

namespace dravolk {

void endProgram(Run& run, std::uint8_t exitCode) {
  if (const int late = closeAllFiles(run); late != 0) {
    // Nothing is left to catch it: the host reports it in its own words.
    writeConsoleBytes(run, hostLateFailureReport(failureName(late), late));
    run.consoleColumn = 0;
    exitCode = 255;
  }
  endProcess(run, exitCode);
}

}  // namespace dravolk
