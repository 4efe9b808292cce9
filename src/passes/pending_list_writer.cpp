#include "passes/pending_list.h"

namespace dravolk {

void writePendingList(Run& run, const std::vector<std::string>& paths) {
  // The writing mode replaces an old list in full and refuses a symbolic
  // link planted at the name.
  const FileNumber file = openFileChecked(run, pendingListName, OpenMode::writing);
  if (paths.empty()) writeFileLine(run, file, noneMarker);
  writeFileLines(run, file, paths);
  closeFileChecked(run, file);
}

}  // namespace dravolk
