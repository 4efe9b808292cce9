// The cycle's lock: a lock held on an open descriptor of the runner's own
// file, so that "a cycle runs" means "the lock is held", never a pid read
// from a file. A running cycle holds two locks on it: the whole file
// (flock) and a write lock on its first byte, which only a descriptor
// opened for writing can take: another user who kept the file open from the
// days it was 0644 could only read it, and a step left over from the sh
// program holds the first lock alone. Either is "held by something that is
// not a running cycle".
#pragma once

#include <string>

namespace dravolk {

enum class CycleLockState { taken, heldByCycle, heldByOther, failed };

// Tries to take both locks on `handle` (opened for reading and writing).
// heldByCycle: another cycle holds them. heldByOther: the file is locked,
// but not as a cycle locks it.
CycleLockState tryCycleLock(int handle);
// Whether a cycle holds the lock, looked at without taking anything.
bool cycleRuns(int handle);
// Waits up to `seconds` for both; true when taken.
bool waitForCycleLock(int handle, long seconds);
// Lets both go (the whole-file lock first, so that a start that finds the
// file free never takes it for a foreign holder).
void releaseCycleLock(int handle);
// For a message: " by pid 12 34 (command line)" of the processes that hold
// the file open at `path` (other users' are visible to root only), else the
// pid that /proc/locks names, else nothing.
std::string describeLockHolders(const std::string& path, int handle);

}  // namespace dravolk
