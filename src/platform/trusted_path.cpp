// The trusted-directory rule, the same for every host with owners and modes.
#include "platform/trusted_path.h"

namespace dravolk {

namespace {

constexpr std::uint32_t groupOrOthersWrite = 0020 | 0002;
constexpr std::uint32_t sticky = 01000;

bool ownedByRootOrRunner(std::uint32_t owner, std::uint32_t runner) { return owner == 0 || owner == runner; }

}  // namespace

bool passesOnTheWay(const DirectoryFacts& facts, std::uint32_t runner) {
  if (!ownedByRootOrRunner(facts.owner, runner)) return false;
  // Mode 01777 passes because of its sticky bit; 0775 has group write without it and fails.
  return (facts.mode & groupOrOthersWrite) == 0 || (facts.mode & sticky) != 0;
}

// Whatever passes here also passes passesOnTheWay, so TrustedPaths::check lets a stored actedIn
// verdict answer both questions.
bool passesActedIn(const DirectoryFacts& facts, std::uint32_t runner) {
  return ownedByRootOrRunner(facts.owner, runner) && (facts.mode & groupOrOthersWrite) == 0;
}

// No mode is taken, since Linux shows symbolic links as 0777 whoever owns them.
bool linkMayBeFollowed(std::uint32_t linkOwner, std::uint32_t runner) { return ownedByRootOrRunner(linkOwner, runner); }

}  // namespace dravolk
