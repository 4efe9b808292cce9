/*
 * Decides from a neutral description of an access list whether foreign accounts could change a
 * folder or file, and words the refusal. judgeAccessList masks each entry's rights with
 * failingRights and gathers what is left by account; accessRefusal turns that verdict into reasons
 * and icacls commands, and must be given the same use so that rightsText words the bits rightly.
 * othersMayOpen works from the list alone, with a set of rights that also counts reading. Nothing
 * here calls the host or keeps state between calls.
 */
#include "platform/access_list.h"

namespace dravolk {

namespace {

bool isTrusted(Account account) { return account != Account::other; }

// OWNER RIGHTS as an owner names no one.
bool isTrustedOwner(Account account) { return account != Account::other && account != Account::ownerRights; }

std::uint32_t failingRights(AccessUse use) {
  using namespace accessRight;
  std::uint32_t rights = deleteChild | deleteIt | writeAccessList | writeOwner | genericAll | genericWrite;
  // A file's write and append rights are the same bits as these two, so one line serves both
  // actedIn and file.
  if (use != AccessUse::onTheWay) rights |= addFile | addSubfolder;
  return rights;
}

std::string rightsText(std::uint32_t rights, AccessUse use) {
  using namespace accessRight;
  // The generic right covers every other word, so it stands alone.
  if ((rights & genericAll) != 0) return "anything";
  const bool file = use == AccessUse::file;
  const struct {
    std::uint32_t right;
    const char* text;
  } words[] = {
      {genericWrite, "write"},
      {writeOwner, "take it over"},
      {writeAccessList, "change its access list"},
      {deleteIt, "delete or rename it"},
      {deleteChild, "delete what it holds"},
      {addFile, file ? "write it" : "add files"},
      {addSubfolder, file ? "append to it" : "add subfolders"},
  };
  std::string text;
  // The table sets the order of the words: 0x00010002 reads "delete or rename it, write it" for a
  // file and "delete or rename it, add files" for a folder.
  for (const auto& word : words) {
    if ((rights & word.right) == 0) continue;
    if (!text.empty()) text += ", ";
    text += word.text;
  }
  return text;
}

}  // namespace

AccessVerdict judgeAccessList(const AccessList& list, AccessUse use) {
  AccessVerdict verdict;
  // Without a list there are no entries to weigh, and the owner is not judged either.
  if (!list.present) {
    verdict.noList = true;
    return verdict;
  }
  // A foreign owner does not end the check: the entries are still gathered, so that one refusal
  // names every reason.
  if (!isTrustedOwner(list.owner)) {
    verdict.foreignOwner = true;
    verdict.ownerName = list.ownerName;
  }
  const std::uint32_t failing = failingRights(use);
  for (const AccessEntry& entry : list.entries) {
    if (entry.inheritOnly || entry.kind == EntryKind::deny) continue;
    if (entry.kind == EntryKind::allow && isTrusted(entry.account)) continue;
    // An entry not read may grant anything to anyone.
    const std::uint32_t rights = entry.kind == EntryKind::unread ? failing : entry.rights & failing;
    // Rights of 0x0003 leave nothing for onTheWay, but 0x0002 for actedIn.
    if (rights == 0) continue;
    AccessOffender* known = nullptr;
    for (AccessOffender& offender : verdict.offenders) {
      // Entries of one account merge: 0x0002 and 0x0004 become one offender with 0x0006.
      if (offender.id == entry.id && offender.name == entry.name) known = &offender;
    }
    if (known == nullptr) known = &verdict.offenders.emplace_back(AccessOffender{entry.name, entry.id, 0});
    known->rights |= rights;
  }
  return verdict;
}

bool othersMayOpen(const AccessList& list) {
  using namespace accessRight;
  if (!list.present || !isTrustedOwner(list.owner)) return true;
  // Changing the list or the owner counts as opening, since either lets an account grant itself
  // the rest.
  const std::uint32_t opening = readData | addFile | addSubfolder | writeAccessList | writeOwner | genericAll |
                                genericWrite | genericRead;
  for (const AccessEntry& entry : list.entries) {
    if (entry.inheritOnly || entry.kind == EntryKind::deny) continue;
    if (entry.kind == EntryKind::unread || (!isTrusted(entry.account) && (entry.rights & opening) != 0)) return true;
  }
  return false;
}

std::string accessRefusal(const AccessVerdict& verdict, const std::string& path, AccessUse use,
                          const std::string& runnerName) {
  const std::string quoted = "\"" + path + "\"";
  // These flags pass a folder's grant on to the files and subfolders in it; a file has nothing to
  // pass on.
  const std::string inherit = use == AccessUse::file ? "" : "(OI)(CI)";
  // Accounts by SID, which does not depend on the system's language.
  std::string why;
  std::string mend;
  const auto add = [](std::string& text, const std::string& part, const char* between) {
    if (!text.empty()) text += between;
    text += part;
  };
  if (verdict.noList) {
    add(why, "it has no access list, so anyone may change it", "; ");
    // The two SIDs are SYSTEM and Administrators.
    add(mend,
        "icacls " + quoted + " /inheritance:r /grant:r \"" + runnerName + ":" + inherit + "F\" *S-1-5-18:" + inherit +
            "F *S-1-5-32-544:" + inherit + "F",
        " && ");
  }
  if (verdict.foreignOwner) {
    add(why, "owned by " + (verdict.ownerName.empty() ? std::string("an unknown account") : verdict.ownerName) +
                 ", who may change its access list whatever it says",
        "; ");
    add(mend, "icacls " + quoted + " /setowner \"" + runnerName + "\" (as an administrator)", " && ");
  }
  if (!verdict.offenders.empty()) {
    std::string who;
    std::string accounts;
    bool unnamed = false;
    for (const AccessOffender& offender : verdict.offenders) {
      add(who, (offender.name.empty() ? offender.id : offender.name) + " (" + rightsText(offender.rights, use) + ")",
          ", ");
      // icacls needs an id to remove an entry, so an offender without one gets the closing hint
      // instead.
      if (offender.id.empty()) {
        unnamed = true;
      } else {
        add(accounts, "*" + offender.id, " ");
      }
    }
    add(why, "others may change it: " + who, "; ");
    // Inherited entries become the object's own first, so that they can go;
    // the runner, who may have worked in it as one of those, keeps its way
    // in (and, by inheritance, into what it holds).
    if (!accounts.empty()) {
      add(mend,
          "icacls " + quoted + " /inheritance:d && icacls " + quoted + " /grant \"" + runnerName + ":" + inherit +
              "M\" && icacls " + quoted + " /remove:g " + accounts,
          " && ");
    }
    // An entry whose account this program did not read: the list shows it.
    if (unnamed) add(mend, "the entries of other kinds are listed by icacls " + quoted, "; ");
  }
  return path + ": " + why + "; mend: " + mend;
}

}  // namespace dravolk
