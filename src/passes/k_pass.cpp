#include "control/console.h"
#include "control/end_program.h"
#include "passes/list_pass_steps.h"
#include "passes/list_passes.h"
#include "passes/pending_list.h"

namespace dravolk {

void runKPass(Run& run, PathList& paths) {
  endUnlessPendingListExists(run);
  int entryCount = 0;
  if (readPendingList(run, paths, entryCount) == PendingListOutcome::none) {
    deleteFile(run, pendingListName);
    printLine(run, "0  Messages Killed");
    printLine(run, "Exiting with Errorlevel 0");
    endProgram(run, 0);
  }
  for (int slot = 1; slot <= entryCount; ++slot) {
    const std::string& entry = slotAt(paths, slot);
    // A message gone already, or listed twice, is passed over.
    if (!entry.empty() && fileExists(run, entry)) deleteFile(run, entry);
  }
  // The list goes last, so that a failure above leaves it for another try.
  deleteFile(run, pendingListName);
  printNumber(run, static_cast<std::int16_t>(entryCount));
  printLine(run, "Messages Killed");
  printLine(run, "Exiting With Errorlevel 1");
  endProgram(run, 1);
}

}  // namespace dravolk
