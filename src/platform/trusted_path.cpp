// The trusted-directory rule, the same for every host with owners and modes.
#include "platform/trusted_path.h"

#include <algorithm>

namespace dravolk {

namespace {

constexpr std::uint32_t groupWrite = 0020;
constexpr std::uint32_t othersWrite = 0002;
constexpr std::uint32_t sticky = 01000;

bool ownedByRootOrRunner(std::uint32_t owner, std::uint32_t runner) { return owner == 0 || owner == runner; }

// Whether anyone but the owner may write in it.
bool othersMayWrite(const DirectoryFacts& facts) {
  // Mode 0777 counts as open whoever is in the group; 0775 only while groupHoldsOnlyOwner is
  // false.
  if ((facts.mode & othersWrite) != 0) return true;
  return (facts.mode & groupWrite) != 0 && !facts.groupHoldsOnlyOwner;
}

}  // namespace

bool passesOnTheWay(const DirectoryFacts& facts, std::uint32_t runner) {
  if (!ownedByRootOrRunner(facts.owner, runner)) return false;
  // A directory of root's with mode 01777 passes here by its sticky bit, yet fails passesActedIn,
  // which does not look at that bit.
  return !othersMayWrite(facts) || (facts.mode & sticky) != 0;
}

bool passesActedIn(const DirectoryFacts& facts, std::uint32_t runner) {
  return ownedByRootOrRunner(facts.owner, runner) && !othersMayWrite(facts);
}

bool linkMayBeFollowed(std::uint32_t linkOwner, std::uint32_t runner) { return ownedByRootOrRunner(linkOwner, runner); }

bool groupHoldsOnlyOwner(const GroupMembers& group, std::uint32_t owner) {
  if (!group.known) return false;
  // A listed name that no user has is nullopt, which equals no owner, so one such name makes the
  // answer false.
  const auto isOwner = [owner](std::optional<std::uint32_t> user) { return user == owner; };
  // all_of is true of an empty list, so a group without members would pass but for the last test.
  return std::all_of(group.primaryOf.begin(), group.primaryOf.end(), isOwner) &&
         std::all_of(group.listed.begin(), group.listed.end(), isOwner) &&
         (!group.primaryOf.empty() || !group.listed.empty());
}

}  // namespace dravolk
