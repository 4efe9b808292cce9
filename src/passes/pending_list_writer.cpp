#include "passes/pending_list.h"

namespace dravolk {

void writePendingList(Run& run, const std::vector<std::string>& paths) {
  // The writing mode replaces an old list in full and refuses a symbolic
  // link planted at the name.
  OpenedFile list = openFile(run, pendingListName, OpenMode::writing);
  if (paths.empty()) writeFileLine(run, list.number(), noneMarker);
  writeFileLines(run, list.number(), paths);
  list.close();
}

}  // namespace dravolk
