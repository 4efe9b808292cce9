// The cycle's lock on Windows: LockFileEx on one byte of the runner's lock
// file, far past its end, so that the pid written at its start stays
// readable to a person who looks. The system lets the lock go with the
// handle, also when the cycle is killed; a step never inherits the handle
// (it is made without inheritance, platform/path_trust.h).
#include "platform/cycle_lock.h"

#include <io.h>
#include <windows.h>

namespace dravolk {

namespace {

// Past any pid the file holds; Windows locks bytes beyond a file's end.
constexpr DWORD lockedOffsetHigh = 0x40000000;

HANDLE systemHandle(int handle) { return reinterpret_cast<HANDLE>(_get_osfhandle(handle)); }

OVERLAPPED lockedByte() {
  OVERLAPPED place{};
  place.Offset = 0;
  place.OffsetHigh = lockedOffsetHigh;
  return place;
}

}  // namespace

CycleLockState tryCycleLock(int handle) {
  HANDLE file = systemHandle(handle);
  if (file == INVALID_HANDLE_VALUE) return CycleLockState::failed;
  OVERLAPPED place = lockedByte();
  if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &place) != 0) {
    return CycleLockState::taken;
  }
  // Only a handle of this file can hold the byte, and only a cycle locks it.
  const DWORD error = GetLastError();
  return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? CycleLockState::heldByCycle
                                                                    : CycleLockState::failed;
}

// Windows tells a held byte only to one that tries it: a shared lock, let
// go at once, which a cycle's exclusive lock refuses. A start in that
// moment hands over, and its note is taken up at the next start.
bool cycleRuns(int handle) {
  HANDLE file = systemHandle(handle);
  if (file == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED place = lockedByte();
  if (LockFileEx(file, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &place) != 0) {
    UnlockFileEx(file, 0, 1, 0, &place);
    return false;
  }
  const DWORD error = GetLastError();
  return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING;
}

bool waitForCycleLock(int handle, long seconds) {
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(seconds > 0 ? seconds : 0) * 1000;
  for (;;) {
    const CycleLockState state = tryCycleLock(handle);
    if (state == CycleLockState::taken) return true;
    if (state == CycleLockState::failed || GetTickCount64() >= deadline) return false;
    Sleep(200);
  }
}

void releaseCycleLock(int handle) {
  OVERLAPPED place = lockedByte();
  UnlockFileEx(systemHandle(handle), 0, 1, 0, &place);
}

// Windows names no holder of a byte lock.
std::string describeLockHolders(const std::string&, int) { return {}; }

}  // namespace dravolk
