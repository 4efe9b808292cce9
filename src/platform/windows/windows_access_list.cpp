// The held object's security descriptor, read by GetSecurityInfo on the
// handle (never by name, which could lead elsewhere by now), into the
// neutral description that the rule judges. Names of accounts are looked
// up only for a refusal: a look-up may ask a domain controller.
#include "platform/windows/windows_access_list.h"

#include <aclapi.h>
#include <sddl.h>

#include <optional>
#include <vector>

namespace dravolk {

namespace {

constexpr const char* trustedInstallerId = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// The SID in its "S-1-..." form, or "" for a null or unconvertible one. The system allocates the
// text, so it is copied before LocalFree.
std::string sidText(PSID sid) {
  LPSTR text = nullptr;
  if (sid == nullptr || ConvertSidToStringSidA(sid, &text) == 0) return {};
  std::string result = text;
  LocalFree(text);
  return result;
}

// DOMAIN\name, or "" when the look-up fails, as it also does for a name too long for these
// buffers. Callers must be ready for "": the owner falls back to its SID text, the runner to a
// placeholder.
std::string accountName(PSID sid) {
  char name[256];
  char domain[256];
  DWORD nameSize = sizeof name;
  DWORD domainSize = sizeof domain;
  SID_NAME_USE kind;
  if (sid == nullptr || LookupAccountSidA(nullptr, sid, name, &nameSize, domain, &domainSize, &kind) == 0) return {};
  return domainSize > 0 && domain[0] != '\0' ? std::string(domain) + "\\" + name : std::string(name);
}

// The token's user: the account the program runs as.
std::optional<std::vector<BYTE>> runnerSid() {
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) return std::nullopt;
  std::vector<BYTE> buffer(256);
  DWORD size = 0;
  BOOL got = GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size);
  // 256 bytes are a first guess; where they are too few, the failed call has put the needed size
  // in `size`, and the second call uses it.
  if (got == 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    buffer.resize(size);
    got = GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size);
  }
  CloseHandle(token);
  if (got == 0) return std::nullopt;
  // The SID lies inside `buffer`, which ends with this function, so its bytes are copied into a
  // vector of their own.
  const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  const BYTE* start = static_cast<const BYTE*>(sid);
  return std::vector<BYTE>(start, start + GetLengthSid(sid));
}

// The runner is compared first: a program running as SYSTEM gets Account::runner, not
// Account::system. With a null runner the fixed ids are still recognised, and the rest become
// Account::other.
Account accountOf(PSID sid, const std::string& id, PSID runner) {
  if (runner != nullptr && EqualSid(sid, runner) != 0) return Account::runner;
  if (id == "S-1-5-18") return Account::system;
  if (id == "S-1-5-32-544") return Account::administrators;
  if (id == trustedInstallerId) return Account::trustedInstaller;
  if (id == "S-1-3-4") return Account::ownerRights;
  return Account::other;
}

// The SID an entry names, where its layout is the plain one.
PSID plainEntrySid(const ACE_HEADER* header) {
  // SidStart is the first DWORD of the SID itself, so its address is the SID's. Object entries may
  // hold GUIDs before the SID; this must not be used on them.
  return const_cast<DWORD*>(&reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header)->SidStart);
}

AccessEntry entryOf(const ACE_HEADER* header, PSID runner) {
  AccessEntry entry;
  // An inherit-only entry does not apply to this object, just to what is made below it; the flag
  // is handed on for the rule to weigh.
  entry.inheritOnly = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
  switch (header->AceType) {
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
      // A callback entry's condition is not weighed: it may allow.
      const PSID sid = plainEntrySid(header);
      entry.kind = EntryKind::allow;
      entry.id = sidText(sid);
      entry.account = accountOf(sid, entry.id, runner);
      entry.rights = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header)->Mask;
      break;
    }
    case ACCESS_DENIED_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_ACE_TYPE:
    case ACCESS_DENIED_OBJECT_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
      // Only the kind is kept of a denial, not its account or rights, so all four layouts can be
      // taken together without finding the SID.
      entry.kind = EntryKind::deny;
      break;
    default:
      // Allowing object entries land here too, as their SID is not at the plain place: type 5 is
      // named "an access entry of kind 5". The name set here keeps judgeHeldAccess from looking
      // one up.
      entry.kind = EntryKind::unread;
      entry.name = "an access entry of kind " + std::to_string(header->AceType);
      break;
  }
  return entry;
}

}  // namespace

HeldAccess judgeHeldAccess(HANDLE handle, const std::string& path, AccessUse use) {
  // `owner` and `list` will point into `descriptor`, so they, and the SIDs gathered from the list,
  // hold only until it is freed at the end.
  PSID owner = nullptr;
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                      &owner, nullptr, &list, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) {
    // Both flags are true: an object whose security cannot be read counts as foreign and open to
    // others.
    return HeldAccess{true, true, path + ": who may change it cannot be read (error " + std::to_string(error) + ")"};
  }
  const std::optional<std::vector<BYTE>> runner = runnerSid();
  // This points into `runner`, which must therefore live as long as it is used; it is null when
  // the token could not be read.
  const PSID runnerId = runner ? const_cast<BYTE*>(runner->data()) : nullptr;
  AccessList access;
  // No list at all lets everyone do everything, while an empty list lets no one in, so the two are
  // told apart here and not by the number of entries.
  access.present = list != nullptr;
  access.owner = owner != nullptr ? accountOf(owner, sidText(owner), runnerId) : Account::other;
  // Runs parallel to access.entries: each pass of the loop adds one element to both, null where
  // there is no SID to name, so that one index serves both below.
  std::vector<PSID> entrySids;
  if (list != nullptr) {
    for (DWORD index = 0; index < list->AceCount; ++index) {
      void* header = nullptr;
      if (GetAce(list, index, &header) == 0) {
        AccessEntry unreadable;
        unreadable.kind = EntryKind::unread;
        unreadable.name = "an access entry that cannot be read";
        access.entries.push_back(unreadable);
        entrySids.push_back(nullptr);
        continue;
      }
      const ACE_HEADER* entry = static_cast<const ACE_HEADER*>(header);
      access.entries.push_back(entryOf(entry, runnerId));
      entrySids.push_back(access.entries.back().kind == EntryKind::allow ? plainEntrySid(entry) : nullptr);
    }
  }
  AccessVerdict verdict = judgeAccessList(access, use);
  HeldAccess held;
  held.foreignOwner = verdict.foreignOwner;
  held.othersMayOpen = othersMayOpen(access);
  if (!verdict.trusted()) {
    if (verdict.foreignOwner) {
      verdict.ownerName = accountName(owner);
      if (verdict.ownerName.empty()) verdict.ownerName = sidText(owner);
    }
    // Offenders carry an id but no SID, so the first allowing entry with the same id lends its SID
    // for the look-up. If that fails, the name stays empty.
    for (AccessOffender& offender : verdict.offenders) {
      if (!offender.name.empty()) continue;
      for (std::size_t index = 0; index < access.entries.size(); ++index) {
        if (entrySids[index] != nullptr && access.entries[index].id == offender.id) {
          offender.name = accountName(entrySids[index]);
          break;
        }
      }
    }
    std::string runnerName = runnerId != nullptr ? accountName(runnerId) : "";
    // The command prompt fills in these variables itself, so the advice still works when pasted
    // there.
    if (runnerName.empty()) runnerName = "%USERDOMAIN%\\%USERNAME%";
    held.refusal = accessRefusal(verdict, path, use, runnerName);
  }
  LocalFree(descriptor);
  return held;
}

bool keepToTrusted(HANDLE handle) {
  const std::optional<std::vector<BYTE>> runner = runnerSid();
  if (!runner) return false;
  const std::string runnerId = sidText(const_cast<BYTE*>(runner->data()));
  if (runnerId.empty()) return false;
  // Three entries give full file access (FA) to SYSTEM (SY), Administrators (BA) and the runner;
  // the P protects the list from entries inherited from the folder.
  const std::string text = "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + runnerId + ")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorA(text.c_str(), SDDL_REVISION_1, &descriptor, nullptr) == 0) {
    return false;
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL list = nullptr;
  bool kept = false;
  // The same file, opened anew from the handle, with the right to set its list.
  HANDLE writer = ReOpenFile(handle, WRITE_DAC | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  if (writer != INVALID_HANDLE_VALUE) {
    // The order counts: `list` is filled in by the first call and read by the last. It points into
    // `descriptor`, which is freed only afterwards. The PROTECTED flag is what makes the system
    // drop the inherited entries.
    kept = GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted) != 0 && present &&
           SetSecurityInfo(writer, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                           nullptr, nullptr, list, nullptr) == ERROR_SUCCESS;
    CloseHandle(writer);
  }
  LocalFree(descriptor);
  return kept;
}

}  // namespace dravolk
