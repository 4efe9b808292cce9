// Who may change a folder or a file, judged from its owner and access list
// (the Windows form of the trusted-path rule), on every host.
#include "platform/access_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dravolk {
namespace {

// Builds owner-and-entry lists in memory and checks what the access rule makes of them, so no real
// folder, account or Windows call is needed. Small helpers make single entries, listOf wraps them
// into a list that already grants the runner, SYSTEM and Administrators full control, and the
// tests hand that list to judgeAccessList, othersMayOpen or accessRefusal. Except for the merging
// test, the cases sit in tables whose rows hold a label, a list and the expected answer. The
// constants below are Windows access masks; fullControl exceeds modify by the bits 0xC0040.
constexpr std::uint32_t fullControl = 0x001f01ff;
constexpr std::uint32_t modify = 0x001301bf;      // read, write, execute, delete
constexpr std::uint32_t readExecute = 0x001200a9;
// One bit, 0x40, more than modify.
constexpr std::uint32_t wineOthersWrite = 0x001301ff;  // what Wine shows for a Unix mode o+w

// The caller states the account class outright; nothing here derives it from the name or id. Both
// texts may stay empty where a test looks only at the verdict.
AccessEntry allow(Account account, std::uint32_t rights, const char* name = "", const char* id = "") {
  // Filled by position, so the order must match the fields of AccessEntry. Name and id are both
  // texts, and swapping them would still compile.
  return AccessEntry{EntryKind::allow, false, account, name, id, rights};
}
// Takes its entry by value, so marking a shared one such as everyone leaves the original as it
// was.
AccessEntry inheritedOnly(AccessEntry entry) {
  entry.inheritOnly = true;
  return entry;
}
AccessEntry deny(AccessEntry entry) {
  entry.kind = EntryKind::deny;
  return entry;
}

// The ids matter as well as the names: the mend commands expected further down remove accounts by
// id, not by name.
const AccessEntry everyone = allow(Account::other, fullControl, "Everyone", "S-1-1-0");
AccessEntry users(std::uint32_t rights) { return allow(Account::other, rights, "BUILTIN\\Users", "S-1-5-32-545"); }
AccessEntry authenticated(std::uint32_t rights) {
  return allow(Account::other, rights, "NT AUTHORITY\\Authenticated Users", "S-1-5-11");
}
// Accounts that may hold full control without failing a list. Since listOf puts them into each
// list it builds, the passing rows also prove that they are accepted.
const std::vector<AccessEntry> ownPeople = {allow(Account::runner, fullControl), allow(Account::system, fullControl),
                                            allow(Account::administrators, fullControl)};

// The present flag keeps its default, so a test that wants a missing list has to clear it
// afterwards.
AccessList listOf(std::vector<AccessEntry> more, Account owner = Account::runner) {
  AccessList list;
  list.owner = owner;
  // Only Account::other gets a foreign name. Lists owned by SYSTEM, Administrators or OWNER RIGHTS
  // keep the runner's name, so their rows rest on the account class alone.
  list.ownerName = owner == Account::other ? "HOST\\mallory" : "HOST\\ftn";
  list.entries = ownPeople;
  // The extra entries follow the standard three in the order given, which the deny-before-allow
  // row and the order of offenders depend on.
  list.entries.insert(list.entries.end(), more.begin(), more.end());
  return list;
}

TEST(AccessRule, EachListPassesOrFailsEachUse) {
  // The three standard entries stay in it; clearing the flag alone must make it fail.
  AccessList noList = listOf({});
  noList.present = false;
  // Made without listOf, so it holds no entries at all, unlike listOf({}), which holds three.
  AccessList empty;
  empty.owner = Account::runner;
  // Rights are zero, so a failing verdict can only come from the entry's kind.
  AccessEntry unread = allow(Account::other, 0, "", "S-1-5-21-7-7-7-1001");
  unread.kind = EntryKind::unread;
  const struct {
    const char* what;
    AccessList list;
    // Expected verdicts, in the order of the three checks in the loop. A right can matter for one
    // use and not another: addFile is accepted for a folder on the way but fails one that is acted
    // in.
    bool onTheWay, actedIn, file;
  } rows[] = {
      {"the runner's own, others reading", listOf({users(readExecute)}), true, true, true},
      {"an empty list: no one but the owner", empty, true, true, true},
      {"OWNER RIGHTS stands for the owner", listOf({allow(Account::ownerRights, fullControl)}), true, true, true},
      {"TrustedInstaller", listOf({allow(Account::trustedInstaller, fullControl)}), true, true, true},
      // A drive's root: every user may add a folder to it; what they may do
      // in what is made inside does not apply to the root itself.
      {"a drive's root", listOf({users(readExecute), authenticated(accessRight::addSubfolder),
                                 inheritedOnly(authenticated(modify))}),
       true, false, false},
      // What a folder made in that root inherits.
      {"a folder made in a drive's root", listOf({users(readExecute), authenticated(modify)}), false, false, false},
      {"others may add files", listOf({users(accessRight::addFile)}), true, false, false},
      {"others may delete what it holds", listOf({users(accessRight::deleteChild)}), false, false, false},
      {"others may delete it", listOf({users(accessRight::deleteIt)}), false, false, false},
      {"others may change its access list", listOf({users(accessRight::writeAccessList)}), false, false, false},
      {"others may take it over", listOf({users(accessRight::writeOwner)}), false, false, false},
      {"others have generic write", listOf({users(accessRight::genericWrite)}), false, false, false},
      {"others have generic all", listOf({users(accessRight::genericAll)}), false, false, false},
      {"Wine's form of a Unix mode o+w", listOf({allow(Account::other, wineOthersWrite, "Everyone", "S-1-1-0")}), false,
       false, false},
      {"full control for inherit-only", listOf({inheritedOnly(everyone)}), true, true, true},
      // A deny entry is not counted on to take back what an allow gives.
      {"a deny before an allow", listOf({deny(everyone), everyone}), false, false, false},
      {"a deny alone", listOf({deny(everyone)}), true, true, true},
      {"an entry of a kind not read", listOf({unread}), false, false, false},
      {"an entry not read, inherit-only", listOf({inheritedOnly(unread)}), true, true, true},
      {"no list at all", noList, false, false, false},
      {"owned by someone else", listOf({}, Account::other), false, false, false},
      {"owned by OWNER RIGHTS", listOf({}, Account::ownerRights), false, false, false},
      {"owned by Administrators", listOf({}, Account::administrators), true, true, true},
      {"owned by SYSTEM", listOf({}, Account::system), true, true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(judgeAccessList(row.list, AccessUse::onTheWay).trusted(), row.onTheWay);
    EXPECT_EQ(judgeAccessList(row.list, AccessUse::actedIn).trusted(), row.actedIn);
    EXPECT_EQ(judgeAccessList(row.list, AccessUse::file).trusted(), row.file);
  }
}

// Four entries for two accounts must give two offenders. The first Users entry only reads and so
// does not count; Authenticated Users therefore comes first, through deleteIt, and Users second,
// through addFile. The later writeOwner joins the offender already recorded.
TEST(AccessRule, OthersAreNamedOnceWithAllTheirFailingRights) {
  const AccessVerdict verdict = judgeAccessList(
      listOf({users(readExecute), authenticated(accessRight::deleteIt), users(accessRight::addFile),
              authenticated(accessRight::writeOwner | readExecute)}),
      AccessUse::actedIn);
  // Must stop the test on a wrong count, as the lines below index both elements.
  ASSERT_EQ(verdict.offenders.size(), 2u);
  EXPECT_EQ(verdict.offenders[0].name, "NT AUTHORITY\\Authenticated Users");
  // The readExecute bits given along with writeOwner are dropped: only rights that fail this use
  // are reported.
  EXPECT_EQ(verdict.offenders[0].rights, accessRight::deleteIt | accessRight::writeOwner);
  EXPECT_EQ(verdict.offenders[1].name, "BUILTIN\\Users");
  EXPECT_EQ(verdict.offenders[1].rights, accessRight::addFile);
}

// Any handle that reads or writes a file may lock its bytes.
TEST(AccessRule, OthersMayOpenAFileToReadOrWriteIt) {
  // readExecute is this mask plus 0x29, so the differing answers for the two rows hang on those
  // bits.
  constexpr std::uint32_t attributesOnly = 0x00120080;  // read attributes, read control, synchronize
  AccessList noList = listOf({});
  noList.present = false;
  AccessEntry unread = allow(Account::other, 0);
  unread.kind = EntryKind::unread;
  const struct {
    const char* what;
    AccessList list;
    // Reading counts here, unlike in judgeAccessList: users with readExecute leave a list trusted
    // there, yet give true here.
    bool othersMayOpen;
  } rows[] = {
      {"the runner's own", listOf({}), false},
      {"others read its attributes only", listOf({users(attributesOnly)}), false},
      {"full control for inherit-only", listOf({inheritedOnly(everyone)}), false},
      {"a deny alone", listOf({deny(everyone)}), false},
      {"others read it", listOf({users(readExecute)}), true},
      {"others have generic read", listOf({users(accessRight::genericRead)}), true},
      {"others append to it", listOf({users(accessRight::addSubfolder)}), true},
      {"others may change its access list", listOf({users(accessRight::writeAccessList)}), true},
      {"an entry of a kind not read", listOf({unread}), true},
      {"no list at all", noList, true},
      {"owned by someone else", listOf({}, Account::other), true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(othersMayOpen(row.list), row.othersMayOpen);
  }
}

TEST(AccessRule, ARefusalSaysWhoMayChangeItAndHowToMendIt) {
  AccessList noList;
  noList.present = false;
  // With the name cleared, the refusal must fall back to the id.
  AccessEntry nameless = users(accessRight::addFile);
  nameless.name.clear();
  // It has no id, so the expected mend command cannot remove it and points to a listing by icacls
  // instead.
  AccessEntry unread;
  unread.kind = EntryKind::unread;
  unread.name = "an access entry of kind 5";
  const struct {
    const char* what;
    AccessList list;
    // Also shapes the mend command: folder uses grant with (OI)(CI), so that new content inherits
    // the right, while a file gets the plain right.
    AccessUse use;
    // Compared in full, so wording and command order are both fixed. Inheritance is cut first with
    // /inheritance:d, which turns inherited entries into explicit ones that /remove:g can then
    // take out. The runner's grant comes before the removal, so access held only through a removed
    // group is not lost midway.
    const char* text;
  } rows[] = {
      {"others' rights", listOf({authenticated(modify), users(accessRight::addSubfolder)}), AccessUse::actedIn,
       "C:\\fido\\work: others may change it: NT AUTHORITY\\Authenticated Users (delete or rename it, add files, add "
       "subfolders), BUILTIN\\Users (add subfolders); mend: icacls \"C:\\fido\\work\" /inheritance:d && icacls "
       "\"C:\\fido\\work\" /grant \"HOST\\ftn:(OI)(CI)M\" && icacls \"C:\\fido\\work\" /remove:g *S-1-5-11 "
       "*S-1-5-32-545"},
      {"a file's rights", listOf({everyone}), AccessUse::file,
       "C:\\fido\\work: others may change it: Everyone (take it over, change its access list, delete or rename it, "
       "delete what it holds, write it, append to it); mend: icacls \"C:\\fido\\work\" /inheritance:d && icacls "
       "\"C:\\fido\\work\" /grant \"HOST\\ftn:M\" && icacls \"C:\\fido\\work\" /remove:g *S-1-1-0"},
      {"an account without a name", listOf({nameless}), AccessUse::actedIn,
       "C:\\fido\\work: others may change it: S-1-5-32-545 (add files); mend: icacls \"C:\\fido\\work\" "
       "/inheritance:d && icacls \"C:\\fido\\work\" /grant \"HOST\\ftn:(OI)(CI)M\" && icacls "
       "\"C:\\fido\\work\" /remove:g *S-1-5-32-545"},
      {"an entry of a kind not read", listOf({users(accessRight::deleteIt), unread}), AccessUse::onTheWay,
       "C:\\fido\\work: others may change it: BUILTIN\\Users (delete or rename it), an access entry of kind 5 "
       "(anything); mend: icacls \"C:\\fido\\work\" /inheritance:d && icacls \"C:\\fido\\work\" /grant "
       "\"HOST\\ftn:(OI)(CI)M\" && icacls \"C:\\fido\\work\" /remove:g *S-1-5-32-545; the entries of other "
       "kinds are listed by icacls \"C:\\fido\\work\""},
      {"a foreign owner", listOf({}, Account::other), AccessUse::onTheWay,
       "C:\\fido\\work: owned by HOST\\mallory, who may change its access list whatever it says; mend: icacls "
       "\"C:\\fido\\work\" /setowner \"HOST\\ftn\" (as an administrator)"},
      {"no list", noList, AccessUse::actedIn,
       "C:\\fido\\work: it has no access list, so anyone may change it; mend: icacls \"C:\\fido\\work\" "
       "/inheritance:r /grant:r \"HOST\\ftn:(OI)(CI)F\" *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F"},
      {"no list on a file", noList, AccessUse::file,
       "C:\\fido\\work: it has no access list, so anyone may change it; mend: icacls \"C:\\fido\\work\" "
       "/inheritance:r /grant:r \"HOST\\ftn:F\" *S-1-5-18:F *S-1-5-32-544:F"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // The same use goes to both calls, since the verdict and the wording each depend on it. The
    // path is only text put into the message.
    EXPECT_EQ(accessRefusal(judgeAccessList(row.list, row.use), "C:\\fido\\work", row.use, "HOST\\ftn"), row.text);
  }
}

}  // namespace
}  // namespace dravolk
