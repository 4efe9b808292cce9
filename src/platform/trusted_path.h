// The rule for which directories the program acts in, the same for every
// host that has owners and modes: no user but root and the runner may
// change the way to a directory, or what it holds. Owners are user
// numbers, modes the POSIX bits.
#pragma once

#include <cstdint>

namespace dravolk {

struct DirectoryFacts {
  std::uint32_t owner = 0;
  std::uint32_t mode = 0;
};

// A directory on the way to another: owned by root or the runner, and
// writable by no one else unless sticky (then no one else can rename or
// delete the next directory on the way, which is itself owned by root or
// the runner, or it would fail this same test). A group that holds no one
// but the owner is a group all the same: the group's members are not
// looked up.
bool passesOnTheWay(const DirectoryFacts& facts, std::uint32_t runner);
// A directory the program reads, writes or deletes in: owned by root or
// the runner and writable by no one else, sticky or not, so that no one
// else can put a name into it.
bool passesActedIn(const DirectoryFacts& facts, std::uint32_t runner);
// A symbolic link on the way is followed only if root or the runner owns
// it (its directory must pass on the way as well).
bool linkMayBeFollowed(std::uint32_t linkOwner, std::uint32_t runner);

}  // namespace dravolk
