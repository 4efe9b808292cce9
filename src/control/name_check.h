// The name check every listed, opened or deleted name passes first: drive,
// completion, characters, components, length.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace dravolk {

struct Run;  // control/run_context.h

inline constexpr std::size_t longestCompletedName = 129;

// Completes a name against the current drive and directory; raises 68 for a
// drive that names none (or whose current directory cannot be read), the
// disk-error number for a drive that does not answer, 64 for a bad name.
// Wildcards pass.
DosName checkName(Run& run, std::string_view name);

// Whether the last component holds * or ?.
bool hasWildcard(const DosName& name);

// A name as the file operations use it, checked. The views hold until the
// next check of the run.
struct CheckedName {
  const DosName& completed;
  // Names the directory of the last part: the same text for names in the
  // same directory, and only for them (drive, the host's part, components).
  std::string_view directoryKey;
  std::string_view lastPart;  // empty for a name without one ("C:\")
  bool wildcard = false;      // in the last part
};

// The check of the file operations, with the same answers as checkName.
// The names of a list mostly differ from the last in their last part
// alone, and a list entry is looked up, then opened or deleted: it keeps
// the last name and completes only what changed since. The drive is asked
// again for every name.
class OperationNameCheck {
 public:
  CheckedName check(FileSystem& fileSystem, std::string_view name);

  // Where the last part of a name began: the completed record's components
  // and host components as they stood before it, and the length of its
  // DOS text there.
  struct LastPartStart {
    std::size_t count = 0;
    std::size_t hostComponents = 0;
    std::size_t textLength = 0;
  };

 private:
  bool takePlainLastPart(FileSystem& fileSystem, std::string_view name);
  void keepDirectoryKey();
  CheckedName result() const;

  DosName record_;
  std::string text_;  // the name as given
  bool held_ = false;  // false: nothing kept, the next name is checked whole
  std::size_t lastPartOffset_ = 0;  // into text_
  LastPartStart lastPart_;
  std::string directoryKey_;
  bool wildcard_ = false;
};

// The run's check (run.names).
CheckedName checkOperationName(Run& run, std::string_view name);

}  // namespace dravolk
