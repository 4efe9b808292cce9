#include "control/end_program.h"

#include "control/failure.h"
#include "control/files.h"
#include "control/run_context.h"
#include "platform/host.h"

namespace dravolk {

void endProgram(std::uint8_t exitCode) {
  if (const int late = closeAllFiles(); late != 0) {
    // Nothing is left to catch it: the host reports it in its own words.
    writeConsoleBytes(hostLateFailureReport(failureName(late), late));
    currentRun().consoleColumn = 0;
    exitCode = 255;
  }
  endProcess(exitCode);
}

}  // namespace dravolk
