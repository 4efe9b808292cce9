/*
 * Ends a run that has no pending list, and takes one header change through reading, changing and
 * writing back on a single open handle per message. The pass hands in the change as a function;
 * the slots must already be filled from the list when the headers are rewritten.
 */
#include "passes/list_pass_steps.h"

#include "control/console.h"
#include "control/end_program.h"
#include "control/files.h"
#include "passes/pending_list.h"

namespace dravolk {

void endUnlessPendingListExists(Run& run) {
  if (fileExists(run, pendingListName)) return;
  printLine(run, "You must run Dravolk Init First!");
  printLine(run, "Exiting errorlevel 0");
  // The passes open the list right after this call, so the run has to end here.
  endProgram(run, 0);
}

void rewriteMessageHeader(Run& run, const std::string& entry, void (*change)(MessageHeader& header)) {
  OpenedFile message = openFile(run, entry, OpenMode::update);
  MessageHeader header = readMessageHeader(run, message.number());
  change(header);
  writeMessageHeader(run, message.number(), header);
  message.close();
}

void rewriteListedHeaders(Run& run, const PathList& paths, int entryCount, void (*change)(MessageHeader& header)) {
  for (int slot = 1; slot <= entryCount; ++slot) {
    const std::string& entry = slotAt(paths, slot);
    if (entry.empty() || !fileExists(run, entry)) continue;
    // An entry listed twice is changed twice, so `change` must bear being repeated.
    rewriteMessageHeader(run, entry, change);
  }
}

}  // namespace dravolk
