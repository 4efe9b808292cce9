// The rule for which directories the program acts in, the same for every
// host that has owners and modes: no user but root and the runner may
// change the way to a directory, or what it holds. Owners are user
// numbers, modes the POSIX bits.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace dravolk {

struct DirectoryFacts {
  std::uint32_t owner = 0;
  std::uint32_t mode = 0;
  // Whether the directory's group holds no one but its owner
  // (groupHoldsOnlyOwner), so that its write bit lets no one else in. The
  // host answers it only for a directory the group may write.
  bool groupHoldsOnlyOwner = false;
};

// A directory on the way to another: owned by root or the runner, and
// writable by no one else unless sticky (then no one else can rename or
// delete the next directory on the way, which is itself owned by root or
// the runner, or it would fail this same test). Writable by its group only
// where the group holds no one but the owner.
bool passesOnTheWay(const DirectoryFacts& facts, std::uint32_t runner);
// A directory the program reads, writes or deletes in: owned by root or
// the runner and writable by no one else, sticky or not, so that no one
// else can put a name into it; its group counts as the owner where it
// holds no one else.
bool passesActedIn(const DirectoryFacts& facts, std::uint32_t runner);
// A symbolic link on the way is followed only if root or the runner owns
// it (its directory must pass on the way as well).
bool linkMayBeFollowed(std::uint32_t linkOwner, std::uint32_t runner);

// Who belongs to a group, as the host's user and group databases tell it.
struct GroupMembers {
  bool known = false;                    // the group is in the group database
  std::vector<std::uint32_t> primaryOf;  // the users whose primary group it is
  // The users its member list names; nothing for a name no user has.
  std::vector<std::optional<std::uint32_t>> listed;
};

// Whether the group's one member is the owner: every user whose primary
// group it is, and every user its list names, is the owner, and the owner
// is one of them. A group not in the database, or with no member at all
// (as the groups of set-group-id programs are), lets in who knows whom.
bool groupHoldsOnlyOwner(const GroupMembers& group, std::uint32_t owner);

}  // namespace dravolk
