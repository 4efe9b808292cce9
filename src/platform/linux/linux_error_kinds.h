// How the Linux kernel's errno values read as the seam's error kinds.
#pragma once

#include "platform/file_system.h"

namespace dravolk {

// A few errors mean something else when a new file is being made.
enum class HostCall { access, create };

// `directoryExists` tells an ENOENT for a missing file from one for a
// missing directory on the way.
ErrorKind errorKindForErrno(int errorNumber, HostCall call = HostCall::access,
                            bool directoryExists = true);

// An errno from a call on a name in the directory open as `directory`; only
// ENOENT needs to know whether the directory itself is still there.
ErrorKind kindForNameError(int error, int directory, HostCall call = HostCall::access);

}  // namespace dravolk
