#include "passes/pending_list.h"

namespace dravolk {

void writePendingList(const std::vector<std::string>& paths) {
  // The writing mode replaces an old list in full and refuses a symbolic
  // link planted at the name.
  const FileNumber file = openFileChecked(pendingListName, OpenMode::writing);
  if (paths.empty()) writeFileLine(file, noneMarker);
  writeFileLines(file, paths);
  closeFileChecked(file);
}

}  // namespace dravolk
