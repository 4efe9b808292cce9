#include "control/console.h"
#include "control/end_program.h"
#include "passes/list_pass_steps.h"
#include "passes/list_passes.h"
#include "passes/pending_list.h"

namespace dravolk {

void runKPass(PathList& paths) {
  endUnlessPendingListExists();
  int entryCount = 0;
  if (readPendingList(paths, entryCount) == PendingListOutcome::none) {
    deleteFile(pendingListName);
    printLine("0  Messages Killed");
    printLine("Exiting with Errorlevel 0");
    endProgram(0);
  }
  for (int slot = 1; slot <= entryCount; ++slot) {
    const std::string& entry = slotAt(paths, slot);
    // A message gone already, or listed twice, is passed over.
    if (!entry.empty() && fileExists(entry)) deleteFile(entry);
  }
  // The list goes last, so that a failure above leaves it for another try.
  deleteFile(pendingListName);
  printNumber(static_cast<std::int16_t>(entryCount));
  printLine("Messages Killed");
  printLine("Exiting With Errorlevel 1");
  endProgram(1);
}

}  // namespace dravolk
