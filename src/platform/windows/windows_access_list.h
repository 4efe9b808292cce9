// The owner and access list of a folder or file held open on Windows,
// judged by the trusted-path rule of platform/access_list.h.
#pragma once

#include <windows.h>

#include <string>

#include "platform/access_list.h"

namespace dravolk {

struct HeldAccess {
  bool foreignOwner = false;  // owned by none of those the rule trusts
  bool othersMayOpen = true;  // someone else may read or write it (and lock it)
  // "" when no one but the runner, SYSTEM, Administrators and
  // TrustedInstaller may change the object for its use; else "PATH: who
  // may change it; mend: icacls ...". A list that cannot be read is
  // refused too.
  std::string refusal;
};

// The object behind `handle`, which was opened with READ_CONTROL.
HeldAccess judgeHeldAccess(HANDLE handle, const std::string& path, AccessUse use);

// Gives the file behind `handle` a list of its own that lets only the
// runner, SYSTEM and Administrators open it; its owner is left as it is.
bool keepToTrusted(HANDLE handle);

}  // namespace dravolk
