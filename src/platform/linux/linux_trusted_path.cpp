// Trust and locking on Linux: the trusted-directory rule and its walk up
// by "..", the pass lock file, and the kernel's hard-link guard.
#include "platform/linux/linux_trusted_path.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/linux/linux_error_kinds.h"

namespace dravolk {

namespace {

// What stops a walk up or a look at the lock: a disk error, no handle or no
// memory is told as such; anything else leaves the directory unproven.
ErrorKind unprovenKind(int error) {
  if (error == ENOENT) return ErrorKind::pathNotFound;  // deleted while it was looked at
  const ErrorKind kind = errorKindForErrno(error);
  if (kind == ErrorKind::otherIo || kind == ErrorKind::noFreeHandle || kind == ErrorKind::outOfMemory ||
      kind == ErrorKind::writeProtected) {
    return kind;
  }
  return ErrorKind::untrusted;
}

}  // namespace

uid_t TrustedPaths::runner() {
  if (!runnerKnown_) {
    runner_ = geteuid();
    runnerKnown_ = true;
  }
  return runner_;
}

void TrustedPaths::readUsers() {
  usersRead_ = true;
  setpwent();
  for (;;) {
    errno = 0;
    const passwd* user = getpwent();
    if (user == nullptr) {
      // An error part way leaves users unread whose primary group it may be.
      usersComplete_ = errno == 0 || errno == ENOENT;
      break;
    }
    primaryMembers_[user->pw_gid].push_back(user->pw_uid);
    userIds_.emplace(user->pw_name, user->pw_uid);
  }
  endpwent();
}

bool TrustedPaths::groupHoldsOnlyOwner(gid_t group, uid_t owner) {
  if (!usersRead_) readUsers();
  if (!usersComplete_) return false;
  auto known = groups_.find(group);
  if (known == groups_.end()) {
    GroupMembers members;
    std::vector<char> buffer(4096);
    struct group entry {};
    struct group* found = nullptr;
    int error;
    while ((error = getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (std::size_t{1} << 24)) {
      buffer.resize(buffer.size() * 2);
    }
    if (error == 0 && found != nullptr) {
      members.known = true;
      for (char** name = found->gr_mem; *name != nullptr; ++name) {
        const auto user = userIds_.find(*name);
        members.listed.push_back(user == userIds_.end() ? std::nullopt : std::optional<std::uint32_t>(user->second));
      }
      if (const auto primary = primaryMembers_.find(group); primary != primaryMembers_.end()) {
        members.primaryOf.assign(primary->second.begin(), primary->second.end());
      }
    }
    known = groups_.emplace(group, std::move(members)).first;
  }
  return dravolk::groupHoldsOnlyOwner(known->second, owner);
}

DirectoryFacts TrustedPaths::factsOf(const struct stat& status) {
  DirectoryFacts facts{status.st_uid, status.st_mode};
  // The databases are asked only where their answer can count.
  const bool ownerMayBeTrusted = status.st_uid == 0 || status.st_uid == runner();
  if ((status.st_mode & S_IWGRP) != 0 && (status.st_mode & S_IWOTH) == 0 && ownerMayBeTrusted) {
    facts.groupHoldsOnlyOwner = groupHoldsOnlyOwner(status.st_gid, status.st_uid);
  }
  return facts;
}

ErrorKind TrustedPaths::check(int handle, bool actedIn) {
  const uid_t who = runner();
  struct stat status {};
  if (fstat(handle, &status) != 0) return unprovenKind(errno);
  DirectoryIdentity identity{status.st_dev, status.st_ino};
  if (const auto known = verdicts_.find(identity); known != verdicts_.end()) {
    if (!actedIn || known->second == Verdict::actedIn) return ErrorKind::none;
    if (!passesActedIn(factsOf(status), who)) return ErrorKind::untrusted;
    known->second = Verdict::actedIn;
    return ErrorKind::none;
  }
  if (actedIn ? !passesActedIn(factsOf(status), who) : !passesOnTheWay(factsOf(status), who)) {
    return ErrorKind::untrusted;
  }
  // Up by "..", one O_PATH handle at a time, until "/" or a directory
  // already seen to pass. Search right is all ".." needs.
  int current = -1;
  DirectoryIdentity below = identity;
  ErrorKind answer = ErrorKind::none;
  for (int from = handle;;) {
    int parent;
    do {
      parent = openat(from, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    } while (parent < 0 && errno == EINTR);
    if (current >= 0) close(current);
    current = -1;
    if (parent < 0) {
      answer = unprovenKind(errno);
      break;
    }
    current = parent;
    from = parent;
    struct stat above {};
    if (fstat(parent, &above) != 0) {
      answer = unprovenKind(errno);
      break;
    }
    const DirectoryIdentity aboveIdentity{above.st_dev, above.st_ino};
    if (aboveIdentity == below) break;  // "/" is its own parent
    if (verdicts_.count(aboveIdentity) != 0) break;
    if (!passesOnTheWay(factsOf(above), who)) {
      answer = ErrorKind::untrusted;
      break;
    }
    verdicts_.emplace(aboveIdentity, Verdict::onTheWay);
    below = aboveIdentity;
  }
  if (current >= 0) close(current);
  // The directories passed on the way up were judged before what lies
  // above them: after a refusal none of them may stand.
  if (answer != ErrorKind::none) {
    verdicts_.clear();
    return answer;
  }
  verdicts_.emplace(identity, actedIn ? Verdict::actedIn : Verdict::onTheWay);
  return ErrorKind::none;
}

bool kernelProtectsHardLinks() {
  const int handle = open("/proc/sys/fs/protected_hardlinks", O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (handle < 0) return false;
  char value = '0';
  const ssize_t got = read(handle, &value, 1);
  close(handle);
  return got == 1 && value != '0';
}

ErrorKind takePassLock(int directory, uid_t runner, int& lockHandle) {
  lockHandle = -1;
  // O_NONBLOCK: a FIFO put in its place must not hang the open.
  constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int handle;
  do {
    handle = openat(directory, passLockName, flags);
  } while (handle < 0 && errno == EINTR);
  if (handle < 0 && errno == ENOENT) {
    do {
      handle = openat(directory, passLockName, flags | O_CREAT | O_EXCL, 0600);
    } while (handle < 0 && errno == EINTR);
    if (handle < 0 && errno == EEXIST) {
      return takePassLock(directory, runner, lockHandle);
    }
    // A working directory the runner cannot write in, or a full disk: no
    // lock, as before on a file system that cannot lock. The directory is
    // one no one else can change, so no one else can have caused it.
    if (handle < 0) return ErrorKind::none;
  }
  if (handle < 0) {
    // A link (ELOOP), a socket or device (ENXIO), a file the runner may not
    // open: none of them is this program's lock.
    return unprovenKind(errno);
  }
  struct stat status {};
  if (fstat(handle, &status) != 0) {
    const ErrorKind kind = unprovenKind(errno);
    close(handle);
    return kind;
  }
  if (!S_ISREG(status.st_mode) || status.st_nlink != 1 ||
      status.st_uid != runner || (status.st_mode & 077) != 0) {
    close(handle);
    return ErrorKind::untrusted;
  }
  while (flock(handle, LOCK_EX) != 0) {
    if (errno != EINTR) {
      // A file system that cannot lock (some network ones): as before, without.
      close(handle);
      return ErrorKind::none;
    }
  }
  lockHandle = handle;  // released by the kernel when the process ends
  return ErrorKind::none;
}

}  // namespace dravolk
