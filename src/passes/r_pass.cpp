#include "control/console.h"
#include "control/end_program.h"
#include "passes/list_pass_steps.h"
#include "passes/list_passes.h"
#include "passes/pending_list.h"

namespace dravolk {

namespace {

// The robot's last run is over and the messages stay. A message it marked
// Received keeps that mark; on the others the step clears Received, which
// is clear already. So every header goes back with the bytes it had.
void settleAttributes(MessageHeader& header) {
  const std::uint16_t word = attributeWord(header);
  if ((word & attribute::received) == 0) {
    setAttributeWord(header, word & ~attribute::received);
  }
}

}  // namespace

void runRPass(Run& run, PathList& paths) {
  endUnlessPendingListExists(run);
  int entryCount = 0;
  if (readPendingList(run, paths, entryCount) == PendingListOutcome::none) {
    printLine(run, "No Vorn Messages to Proccess");
    printLine(run, "Exiting with Errorlevel 0");
    deleteFile(run, pendingListName);
    endProgram(run, 0);
  }
  rewriteListedHeaders(run, paths, entryCount, settleAttributes);
  deleteFile(run, pendingListName);
  printNumber(run, static_cast<std::int16_t>(entryCount));
  printLine(run, "Messages Proccessed");
  printLine(run, "Exiting With Errorlevel 1");
  endProgram(run, 1);
}

}  // namespace dravolk
