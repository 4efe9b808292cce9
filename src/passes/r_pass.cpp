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

void runRPass(PathList& paths) {
  endUnlessPendingListExists();
  int entryCount = 0;
  if (readPendingList(paths, entryCount) == PendingListOutcome::none) {
    printLine("No Vorn Messages to Proccess");
    printLine("Exiting with Errorlevel 0");
    deleteFile(pendingListName);
    endProgram(0);
  }
  rewriteListedHeaders(paths, entryCount, settleAttributes);
  deleteFile(pendingListName);
  printNumber(static_cast<std::int16_t>(entryCount));
  printLine("Messages Proccessed");
  printLine("Exiting With Errorlevel 1");
  endProgram(1);
}

}  // namespace dravolk
