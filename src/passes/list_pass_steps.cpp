#include "passes/list_pass_steps.h"

#include "control/console.h"
#include "control/end_program.h"
#include "control/files.h"
#include "passes/pending_list.h"

namespace dravolk {

void endUnlessPendingListExists() {
  if (fileExists(pendingListName)) return;
  printLine("You must run Dravolk Init First!");
  printLine("Exiting errorlevel 0");
  endProgram(0);
}

void rewriteMessageHeader(const std::string& entry, void (*change)(MessageHeader& header)) {
  const FileNumber message = openFileChecked(entry, OpenMode::update);
  MessageHeader header = readMessageHeader(message);
  change(header);
  writeMessageHeader(message, header);
  closeFileChecked(message);
}

void rewriteListedHeaders(const PathList& paths, int entryCount, void (*change)(MessageHeader& header)) {
  for (int slot = 1; slot <= entryCount; ++slot) {
    const std::string& entry = slotAt(paths, slot);
    if (entry.empty() || !fileExists(entry)) continue;
    rewriteMessageHeader(entry, change);
  }
}

}  // namespace dravolk
