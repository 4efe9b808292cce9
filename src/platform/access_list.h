// Who may change a folder or a file on a host that keeps, for each, an
// owner and a list of entries granting or denying rights to accounts
// (Windows). The host reads them from the held handle into this neutral
// description; the rule itself is pure, so that every host tests it.
//
// Trusted are the runner, SYSTEM, Administrators and TrustedInstaller (and
// OWNER RIGHTS, which is the owner, itself judged). Any other account that
// an entry applying to the object itself (not inherit-only) allows to
// change it fails the object. Deny entries are not counted on: an allow
// entry of a group still lets in its members that a deny entry missed, and
// an access list is read as allowing what its allow entries name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dravolk {

// The rights of an entry, as the host's access masks have them.
namespace accessRight {
constexpr std::uint32_t readData = 0x0001;
constexpr std::uint32_t addFile = 0x0002;       // a file's write data
constexpr std::uint32_t addSubfolder = 0x0004;  // a file's append data
constexpr std::uint32_t deleteChild = 0x0040;
constexpr std::uint32_t deleteIt = 0x00010000;
constexpr std::uint32_t writeAccessList = 0x00040000;
constexpr std::uint32_t writeOwner = 0x00080000;
constexpr std::uint32_t genericAll = 0x10000000;
constexpr std::uint32_t genericWrite = 0x40000000;
constexpr std::uint32_t genericRead = 0x80000000;
}  // namespace accessRight

enum class Account { runner, system, administrators, trustedInstaller, ownerRights, other };

enum class EntryKind {
  allow,
  deny,
  // A kind of entry this program does not read: taken as allowing
  // everything to someone else.
  unread,
};

struct AccessEntry {
  EntryKind kind = EntryKind::allow;
  bool inheritOnly = false;  // for what is made inside, not the object itself
  Account account = Account::other;
  std::string name;  // the account as a person reads it ("BUILTIN\Users")
  std::string id;    // the account as a command takes it ("S-1-5-32-545")
  std::uint32_t rights = 0;
};

struct AccessList {
  Account owner = Account::other;
  std::string ownerName;
  bool present = true;  // false: no list at all, which lets anyone do anything
  std::vector<AccessEntry> entries;
};

enum class AccessUse {
  // A folder the way leads through: no one else may delete, rename or
  // re-own it or what it holds, or change its access list. Adding files
  // and subfolders is allowed: a new name cannot take the place of the
  // next folder on the way, which is there already and is only removed or
  // renamed with a delete right on it or on this folder; a folder on the
  // way that is missing is refused, and one someone else made is theirs,
  // which its owner fails. A drive's root lets every user add a folder.
  onTheWay,
  // A folder the program reads, writes or deletes in: besides, no one else
  // may add a file or a subfolder to it.
  actedIn,
  // A file: no one else may write or append to it either.
  file,
};

struct AccessOffender {
  std::string name;
  std::string id;
  std::uint32_t rights = 0;  // those of its rights that fail the object
};

struct AccessVerdict {
  bool noList = false;
  bool foreignOwner = false;
  std::string ownerName;
  std::vector<AccessOffender> offenders;  // in the order of their first entry
  bool trusted() const { return !noList && !foreignOwner && offenders.empty(); }
};

AccessVerdict judgeAccessList(const AccessList& list, AccessUse use);

// Whether someone else may open the file to read or write it, and so hold
// a lock on it (Windows lets any such handle lock its bytes).
bool othersMayOpen(const AccessList& list);

// "PATH: why; mend: icacls ..." for a verdict that is not trusted.
// `runnerName` is the account that should own and keep it.
std::string accessRefusal(const AccessVerdict& verdict, const std::string& path, AccessUse use,
                          const std::string& runnerName);

}  // namespace dravolk
