/*
 * Clears the received bit in each listed message still present. DV.$$$ is not deleted here, unlike
 * in the K and R passes, so they can still read it.
 */
#include "control/console.h"
#include "control/end_program.h"
#include "passes/list_pass_steps.h"
#include "passes/list_passes.h"
#include "passes/pending_list.h"

namespace dravolk {

namespace {

// Received off again, so that the robot's next run takes the message up.
void clearReceived(MessageHeader& header) {
  // The other attribute bits keep their values.
  setAttributeWord(header, attributeWord(header) & ~attribute::received);
}

}  // namespace

void runTPass(Run& run, PathList& paths) {
  endUnlessPendingListExists(run);
  int entryCount = 0;
  if (readPendingList(run, paths, entryCount) == PendingListOutcome::none) {
    printLine(run, "No Vorn Messages to Proccess");
    printLine(run, "Exiting with Errorlevel 0");
    endProgram(run, 0);
  }
  rewriteListedHeaders(run, paths, entryCount, clearReceived);
  // Counts list entries, including those passed over as empty or gone.
  printNumber(run, static_cast<std::int16_t>(entryCount));
  printLine(run, "Messages Proccessed");
  printLine(run, "Exiting With Errorlevel 1");
  endProgram(run, 1);
}

}  // namespace dravolk
