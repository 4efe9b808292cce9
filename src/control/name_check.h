// The name check every listed, opened or deleted name passes first: drive,
// completion, characters, components, length.
#pragma once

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

// The same check for the file operations, into one record kept here, which
// holds until the next call. A name checked right after itself (a list
// entry looked up, then opened or deleted) is completed once; its drive is
// asked again all the same.
const DosName& checkOperationName(Run& run, std::string_view name);

// The directory of a checked name's last part, resolved by the file system
// (FileSystem::resolveDirectory); for the record checkOperationName keeps,
// resolved once for every name that differs from the last in its last part
// alone. What the file system answered, untouched.
ErrorKind resolveNameDirectory(Run& run, const DosName& name, DirectoryHandle& directory);

// Whether the last component holds * or ?; for a name the check saw to
// hold none as it took it, without searching it again.
bool hasWildcard(Run& run, const DosName& name);

}  // namespace dravolk
