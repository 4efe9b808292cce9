#include "control/console.h"
#include "control/files.h"
#include "control/program.h"
#include "passes/list_passes.h"
#include "passes/pending_list.h"
#include "scan/message_header.h"

namespace dravolk {

void runTPass(PathList& paths) {
  if (!fileExists(pendingListName)) {
    printLine("You must run Dravolk Init First!");
    printLine("Exiting errorlevel 0");
    endProgram(0);
  }
  int entryCount = 0;
  if (readPendingList(paths, entryCount) == PendingListOutcome::none) {
    printLine("No Vorn Messages to Proccess");
    printLine("Exiting with Errorlevel 0");
    endProgram(0);
  }
  for (int slot = 1; slot <= entryCount; ++slot) {
    const std::string& entry = slotAt(paths, slot);
    // Only a file found as an ordinary one is opened: a message gone since
    // Init, a directory or a device is passed over.
    if (entry.empty() || !fileExists(entry)) continue;
    const FileNumber message = openFileChecked(entry, OpenMode::update);
    MessageHeader header = readMessageHeader(message);
    // Received off again, so that the robot's next run takes the message up.
    setAttributeWord(header, attributeWord(header) & ~attribute::received);
    writeMessageHeader(message, header);
    closeFileChecked(message);
  }
  printNumber(static_cast<std::int16_t>(entryCount));
  printLine("Messages Proccessed");
  printLine("Exiting With Errorlevel 1");
  endProgram(1);
}

}  // namespace dravolk
