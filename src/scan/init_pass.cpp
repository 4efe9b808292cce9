#include "scan/init_pass.h"

#include <cstdint>
#include <limits>

#include "control/console.h"
#include "control/end_program.h"
#include "control/failure.h"
#include "control/files.h"
#include "control/name_check.h"
#include "control/numbers.h"
#include "passes/pending_list.h"
#include "scan/robot_selection.h"

namespace dravolk {

void runInitPass(Run& run, const std::string& pattern, const std::string& directoryPrefix, PathList& paths) {
  printLine(run, "Scanning Netmail Directory..........");
  takePassTurn(run);
  // The scan comes first and writes nothing, so a failure in it leaves the
  // pending list of the last cycle as it was.
  const std::int16_t listed = selectRobotMessages(run, pattern, directoryPrefix, paths);
  if (listed == 0) {
    writePendingList(run, {});
    printLine(run, "No Vorn Messages to proccess");
    printLine(run, "Exiting with errorlevel 0");
    endProgram(run, 0);
  }
  // The later passes reach each message by its line in DV.$$$. Lines they
  // would read as other paths (a directory that begins with a blank, or
  // one too long to be held) are never written: the run is refused as a
  // bad name, with the last list left as it was. A missing directory of
  // that spelling has failed as any missing one before this, and one with
  // nothing for the robot writes NONE, which reads back as written.
  if (!readsBackAsListed(messagePath(directoryPrefix, std::numeric_limits<std::int16_t>::min()))) {
    raiseFailure(failure::badFileName);
  }
  writePendingList(run, paths.slots);
  printNumber(run, listed);
  printLine(run, " Netmail Messages Processed");
  printNumber(run, checkedCount(slotCount(paths)));
  printLine(run, " Vorn Messages Processed");
  printLine(run, "Exiting with Errorlevel 1");
  endProgram(run, 1);
}

}  // namespace dravolk
