// Trust and locking on Linux: whether a directory may be acted in by the
// rule of platform/trusted_path.h, judged by its real place, the pass lock
// that only the runner can take, and whether the kernel guards hard links.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "platform/file_system.h"
#include "platform/linux/linux_directory_index.h"
#include "platform/trusted_path.h"

namespace dravolk {

// Verdicts by directory identity, so that each directory is looked at once
// per run however many names lead through it.
class TrustedPaths {
 public:
  // The runner is the effective user when first asked: a file system made
  // before the process changed its user judges as the new one.
  uid_t runner();

  // Whether the directory open as `handle` (a descriptor of any kind, O_PATH
  // will do) and every directory above it up to "/" pass: the way up is
  // taken by "..", so that it is the directory's real place that counts,
  // not a name that led to it. `actedIn` asks the stricter test of the
  // directory itself. none, untrusted, or the error that stopped the walk.
  ErrorKind check(int handle, bool actedIn);

  // What the rule needs of a directory, the group's members included where
  // they can count: for callers that judge a path part by part.
  DirectoryFacts factsOf(const struct stat& status);

 private:
  enum class Verdict : unsigned char { onTheWay, actedIn };
  // By the user and group databases: the users are read once, at the first
  // directory its group may write, and each group once; kept for the run.
  bool groupHoldsOnlyOwner(gid_t group, uid_t owner);
  void readUsers();

  uid_t runner_ = 0;
  bool runnerKnown_ = false;
  std::unordered_map<DirectoryIdentity, Verdict, DirectoryIdentityHash> verdicts_;
  bool usersRead_ = false;
  bool usersComplete_ = false;  // every user read, none lost to an error
  std::unordered_map<gid_t, std::vector<uid_t>> primaryMembers_;
  std::unordered_map<std::string, uid_t> userIds_;
  std::unordered_map<gid_t, GroupMembers> groups_;
};

// Whether the kernel keeps users from linking files they do not own
// (fs.protected_hardlinks); false when it cannot be read. The file system
// asks once per run.
bool kernelProtectsHardLinks();

// The pass lock: ".dravolk-pass.lock" in the working directory open as
// `directory` (one found fit to act in), a regular file of the runner's
// with one name and mode 0600, so that no other user can open it, and so
// hold it. The program's own listing never shows a name with a leading
// dot. Created when missing. Waits while another pass holds it;
// `lockHandle` keeps it until the process ends. untrusted for a lock file
// that is not such a file; none, without a lock, where the file system
// cannot lock or the file cannot be made.
ErrorKind takePassLock(int directory, uid_t runner, int& lockHandle);
inline constexpr const char* passLockName = ".dravolk-pass.lock";

}  // namespace dravolk
