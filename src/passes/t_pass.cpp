#include "control/console.h"
#include "control/end_program.h"
#include "passes/list_pass_steps.h"
#include "passes/list_passes.h"
#include "passes/pending_list.h"

namespace dravolk {

namespace {

// Received off again, so that the robot's next run takes the message up.
void clearReceived(MessageHeader& header) {
  setAttributeWord(header, attributeWord(header) & ~attribute::received);
}

}  // namespace

void runTPass(PathList& paths) {
  endUnlessPendingListExists();
  int entryCount = 0;
  if (readPendingList(paths, entryCount) == PendingListOutcome::none) {
    printLine("No Vorn Messages to Proccess");
    printLine("Exiting with Errorlevel 0");
    endProgram(0);
  }
  rewriteListedHeaders(paths, entryCount, clearReceived);
  printNumber(static_cast<std::int16_t>(entryCount));
  printLine("Messages Proccessed");
  printLine("Exiting With Errorlevel 1");
  endProgram(1);
}

}  // namespace dravolk
