#include "control/end_program.h"

#include "control/failure.h"
#include "control/files.h"
#include "control/run_context.h"
#include "platform/host.h"

namespace dravolk {

void endProgram(Run& run, std::uint8_t exitCode) {
  if (const int late = closeAllFiles(run); late != 0) {
    // Nothing is left to catch it: the host reports it in its own words.
    run.console.writeEndedLine(hostLateFailureReport(failureName(late), late));
    exitCode = 255;
  }
  run.endProcess(exitCode);
}

}  // namespace dravolk
