#include "scan/init_pass.h"

#include <cstdint>
#include <limits>

#include "control/console.h"
#include "control/end_program.h"
#include "control/failure.h"
#include "control/name_check.h"
#include "control/numbers.h"
#include "passes/pending_list.h"
#include "scan/robot_selection.h"

namespace dravolk {

void runInitPass(const std::string& pattern, const std::string& directoryPrefix, PathList& paths) {
  printLine("Scanning Netmail Directory..........");
  // The later passes reach each message by its line in DV.$$$. A directory
  // whose lines they would read as other paths (one that begins with a
  // blank, or too long to be held) is refused as a bad name before it is
  // read; the name check goes first, so that its own failures come as the
  // listing would raise them.
  if (!readsBackAsListed(messagePath(directoryPrefix, std::numeric_limits<std::int16_t>::min()))) {
    checkName(pattern);
    raiseFailure(failure::badFileName);
  }
  // The scan comes first and writes nothing, so a failure in it leaves the
  // pending list of the last cycle as it was.
  const std::int16_t listed = selectRobotMessages(pattern, directoryPrefix, paths);
  if (listed == 0) {
    writePendingList({});
    printLine("No Vorn Messages to proccess");
    printLine("Exiting with errorlevel 0");
    endProgram(0);
  }
  writePendingList(paths.slots);
  printNumber(listed);
  printLine(" Netmail Messages Processed");
  printNumber(checkedCount(slotCount(paths)));
  printLine(" Vorn Messages Processed");
  printLine("Exiting with Errorlevel 1");
  endProgram(1);
}

}  // namespace dravolk
