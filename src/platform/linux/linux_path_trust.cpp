// The cycle's paths on Linux: opened one part at a time with O_PATH and
// O_NOFOLLOW, links followed only where the rule allows, every part judged
// on its own descriptor, the last by its real place too (TrustedPaths).
#include "platform/path_trust.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/linux/linux_trusted_path.h"
#include "platform/trusted_path.h"

namespace dravolk {

namespace {

// The mask drops the file type bits, so a directory's 040775 reads "775" in a refusal.
std::string octalMode(std::uint32_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(mode & 07777));
  return text;
}

// One directory the walk stands on: path is its name with links already resolved, handle an O_PATH
// descriptor owned by the list until closeAll or a ".." step closes it.
struct Part {
  std::string path;
  int handle;
};

// Clearing the list keeps a later call from closing the same descriptors twice.
void closeAll(std::vector<Part>& parts) {
  for (Part& part : parts) close(part.handle);
  parts.clear();
}

int openRoot() { return open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); }

}  // namespace

// "a" gives {".", "a"}, "/a" gives {"/", "a"} and "/a/b" gives {"/a", "b"}. A trailing slash
// leaves the name empty: "/a/" gives {"/a", ""}.
std::pair<std::string, std::string> splitPath(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {".", path};
  if (slash == 0) return {"/", path.substr(1)};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

// Walks from "/" with a stack of open directories, opening each name relative to the one before,
// so a directory already judged cannot be swapped for another by renaming. On success the caller
// owns result.handle; on failure result.refusal holds the reason.
JudgedDirectory openJudgedDirectory(const std::string& path, const std::string& base) {
  JudgedDirectory result;
  const std::uint32_t runner = geteuid();
  // One set of verdicts and group answers for every part of this path.
  TrustedPaths trust;
  std::string rest = path.starts_with('/') ? path : base + "/" + path;
  std::vector<Part> parts;
  // Closes only what is in parts. A handle not yet pushed there has to be closed by the branch
  // that refuses.
  auto refuseWith = [&](const std::string& why) {
    closeAll(parts);
    result.refusal = why;
    return result;
  };
  // Owner first, then type, then write permission; an empty string means the part passed. The last
  // part has to meet the rule for a directory that is acted in, the others the one for directories
  // on the way.
  auto judge = [&](const std::string& where, const struct stat& status, bool last) -> std::string {
    if (!linkMayBeFollowed(status.st_uid, runner)) {
      return where + ": owned by uid " + std::to_string(status.st_uid) + ", neither root nor the runner (uid " +
             std::to_string(runner) + ")";
    }
    if (!S_ISDIR(status.st_mode)) return where + ": not a directory";
    const DirectoryFacts facts = trust.factsOf(status);
    if (last ? !passesActedIn(facts, runner) : !passesOnTheWay(facts, runner)) {
      return where + ": writable by group or others (mode " + octalMode(status.st_mode) + ")";
    }
    return {};
  };
  const int root = openRoot();
  if (root < 0) return refuseWith("/: not found");
  parts.push_back({"/", root});
  {
    struct stat status {};
    if (fstat(root, &status) != 0) return refuseWith("/: not found");
    // The root is judged as a part on the way even when the path is "/" alone; the check after the
    // loop then applies the acted-in rule to it.
    if (std::string why = judge("/", status, false); !why.empty()) return refuseWith(why);
  }
  int links = 0;
  for (;;) {
    while (rest.starts_with('/')) rest.erase(0, 1);
    if (rest.empty()) break;
    const std::size_t slash = rest.find('/');
    const std::string name = rest.substr(0, slash);
    rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    if (name == ".") continue;
    // Dropping the last part is a true step up, because links were replaced by their targets
    // before anything was pushed. At "/" the step stays where it is.
    if (name == "..") {
      if (parts.size() > 1) {
        close(parts.back().handle);
        parts.pop_back();
      }
      continue;
    }
    const std::string& at = parts.back().path;
    const std::string where = at == "/" ? "/" + name : at + "/" + name;
    int handle;
    do {
      // O_PATH with O_NOFOLLOW opens a link itself instead of failing, so the fstat below can tell
      // a link from a directory and judge its owner.
      handle = openat(parts.back().handle, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    } while (handle < 0 && errno == EINTR);
    if (handle < 0) return refuseWith(where + ": not found");
    struct stat status {};
    if (fstat(handle, &status) != 0) {
      close(handle);
      return refuseWith(where + ": not found");
    }
    if (S_ISLNK(status.st_mode)) {
      if (!linkMayBeFollowed(status.st_uid, runner)) {
        close(handle);
        return refuseWith(where + ": owned by uid " + std::to_string(status.st_uid) +
                          ", neither root nor the runner (uid " + std::to_string(runner) + ")");
      }
      char target[4096];
      // The empty name reads the link behind this handle, the same one whose owner was just
      // judged, rather than looking the name up again.
      const ssize_t length = readlinkat(handle, "", target, sizeof target);
      close(handle);
      // Ends link loops: 40 links are followed over the whole path, the 41st is refused.
      if (++links > 40) return refuseWith(where + ": too many symbolic links on the way");
      // A result that fills the buffer may have been cut short, so it is refused too.
      if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) {
        return refuseWith(where + ": the link cannot be read");
      }
      const std::string to(target, static_cast<std::size_t>(length));
      // An absolute target starts again from "/", which was judged before the loop. A relative one
      // goes on from the directory that holds the link, since the link was never pushed.
      if (to.starts_with('/')) {
        closeAll(parts);
        const int again = openRoot();
        if (again < 0) return refuseWith("/: not found");
        parts.push_back({"/", again});
      }
      // The target's parts come before what was left and are judged like any others: a link to
      // "b/c" with "d" left gives "b/c/d".
      rest = rest.empty() ? to : to + "/" + rest;
      continue;
    }
    // Only slashes left means this is the last part, so "/a/b/" judges b as acted in.
    if (std::string why = judge(where, status, rest.find_first_not_of('/') == std::string::npos); !why.empty()) {
      close(handle);
      return refuseWith(why);
    }
    parts.push_back({where, handle});
  }
  // The names passed; the place they lead to must pass by its own way up.
  const int last = parts.back().handle;
  // Also applies the acted-in rule where the walk ended on a part judged only as on the way, as
  // with "/a/b/..".
  if (trust.check(last, true) != ErrorKind::none) {
    return refuseWith(parts.back().path + ": its real place can be changed by users other than root and the runner");
  }
  char physical[4096];
  const std::string self = "/proc/self/fd/" + std::to_string(last);
  const ssize_t length = readlink(self.c_str(), physical, sizeof physical - 1);
  result.physicalPath = length > 0 ? std::string(physical, static_cast<std::size_t>(length)) : parts.back().path;
  // The copy outlives closeAll, which closes the original. dup does not carry over the
  // close-on-exec flag, so it is set again.
  result.handle = dup(last);
  if (result.handle >= 0) fcntl(result.handle, F_SETFD, FD_CLOEXEC);
  closeAll(parts);
  if (result.handle < 0) result.refusal = path + ": cannot be opened";
  return result;
}

// Opens first and judges the open descriptor, so the verdict is about the very file the caller
// gets. The handle is handed over, and owned by the caller, only with the verdict opened.
JudgedFile openJudgedFile(int directory, const std::string& name, FileUse use, bool rootMayOwn, bool noOthersWrite) {
  JudgedFile file;
  // O_NONBLOCK keeps a FIFO under this name from hanging the open before its type can be checked.
  int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  flags |= use == FileUse::read ? O_RDONLY : use == FileUse::append ? (O_WRONLY | O_APPEND) : O_RDWR;
  // A directory handle of O_PATH serves openat as a base.
  int handle;
  do {
    handle = openat(directory, name.c_str(), flags);
  } while (handle < 0 && errno == EINTR);
  if (handle < 0 && errno == ENOENT && use != FileUse::read) {
    do {
      handle = openat(directory, name.c_str(), flags | O_CREAT | O_EXCL, 0600);
    } while (handle < 0 && errno == EINTR);
    // Someone made the file between the two opens. Starting over opens that one and judges it like
    // any existing file.
    if (handle < 0 && errno == EEXIST) return openJudgedFile(directory, name, use, rootMayOwn, noOthersWrite);
  }
  if (handle < 0) {
    const int error = errno;
    struct stat status {};
    // Nothing was opened; this second look by name only finds the reason to report.
    if (fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
      file.owner = status.st_uid;
      file.mode = status.st_mode;
      if (S_ISLNK(status.st_mode)) {
        file.verdict = FileVerdict::symbolicLink;
      } else if (!S_ISREG(status.st_mode)) {
        file.verdict = FileVerdict::notRegular;
      } else if (status.st_uid != geteuid() && !(rootMayOwn && status.st_uid == 0)) {
        file.verdict = FileVerdict::foreignOwner;
      } else {
        file.verdict = FileVerdict::cannotOpen;
      }
    } else {
      file.verdict = error == ENOENT ? FileVerdict::missing : FileVerdict::cannotOpen;
    }
    errno = error;  // the open's own reason, for the caller's line
    return file;
  }
  struct stat status {};
  if (fstat(handle, &status) != 0) {
    close(handle);
    return file;
  }
  file.owner = status.st_uid;
  file.mode = status.st_mode;
  if (!S_ISREG(status.st_mode)) {
    file.verdict = FileVerdict::notRegular;
  } else if (status.st_uid != geteuid() && !(rootMayOwn && status.st_uid == 0)) {
    file.verdict = FileVerdict::foreignOwner;
  } else if (noOthersWrite && (status.st_mode & 022) != 0) {
    // For example, 0664 & 022 is 020 and is refused, while 0644 & 022 is 0 and passes.
    file.verdict = FileVerdict::writableByOthers;
  } else {
    file.verdict = FileVerdict::opened;
  }
  if (file.verdict != FileVerdict::opened) {
    close(handle);
    return file;
  }
  // Non-blocking mode was needed for the open alone; the caller gets an ordinary blocking handle.
  fcntl(handle, F_SETFL, fcntl(handle, F_GETFL) & ~O_NONBLOCK);
  file.handle = handle;
  return file;
}

bool isAbsolutePath(const std::string& path) { return path.starts_with('/'); }

std::string defaultSettingsFile() { return "/etc/dravolk/cycle.conf"; }

std::uint32_t runnerId() { return geteuid(); }

std::string userName(std::uint32_t id) {
  const passwd* entry = getpwuid(id);
  return entry != nullptr ? entry->pw_name : "";
}

namespace {

// Whether these facts describe a link or its target depends on the stat call that filled status.
EntryFacts factsOf(const struct stat& status) {
  EntryFacts facts;
  facts.exists = true;
  facts.symbolicLink = S_ISLNK(status.st_mode);
  facts.regular = S_ISREG(status.st_mode);
  facts.owner = status.st_uid;
  facts.size = status.st_size;
  facts.modified = status.st_mtime;
  return facts;
}

}  // namespace

EntryFacts lookAtEntry(int directory, const std::string& name) {
  struct stat status {};
  return fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 ? factsOf(status) : EntryFacts{};
}

EntryFacts lookAtPath(const std::string& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) == 0) return factsOf(status);
  EntryFacts facts;
  // ENOENT and ENOTDIR prove that nothing is there; any other error, such as EACCES, leaves it
  // open.
  facts.unknown = errno != ENOENT && errno != ENOTDIR;
  return facts;
}

EntryFacts lookAtHandle(int handle) {
  struct stat status {};
  return fstat(handle, &status) == 0 ? factsOf(status) : EntryFacts{};
}

// Follows links, unlike lookAtPath, so symbolicLink comes out false here.
EntryFacts lookAtTarget(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? factsOf(status) : EntryFacts{};
}

int openRegularForReading(int directory, const std::string& name) {
  const int handle = openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (handle < 0) return -1;
  struct stat status {};
  if (fstat(handle, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(handle);
    return -1;
  }
  return handle;
}

std::vector<ListedEntry> listDirectory(int directory) {
  std::vector<ListedEntry> entries;
  // An O_PATH handle cannot be read, so the directory is opened anew through it, which also gives
  // the listing its own read position.
  const int handle = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle < 0) return entries;
  DIR* listing = fdopendir(handle);
  if (listing == nullptr) {
    close(handle);
    return entries;
  }
  while (const dirent* entry = readdir(listing)) {
    ListedEntry listed{entry->d_name};
    struct stat status {};
    // An entry that vanishes after readdir stays in the list with its default facts. "." and ".."
    // are listed as well.
    if (fstatat(dirfd(listing), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
      listed.regular = S_ISREG(status.st_mode);
      listed.size = status.st_size;
    }
    entries.push_back(std::move(listed));
  }
  // Closes handle too, which the stream has owned since fdopendir succeeded.
  closedir(listing);
  return entries;
}

std::optional<unsigned long long> freeKilobytes(int directory) {
  struct statvfs room {};
  if (fstatvfs(directory, &room) != 0) return std::nullopt;
  // Counts the blocks open to unprivileged users: 1000 blocks of 4096 bytes give 4000. The cast
  // comes first so that the product is computed in the wide type.
  return static_cast<unsigned long long>(room.f_bavail) * room.f_frsize / 1024;
}

bool removeEntry(int directory, const std::string& name) { return unlinkat(directory, name.c_str(), 0) == 0; }

bool removeEmptyDirectory(int directory, const std::string& name) {
  return unlinkat(directory, name.c_str(), AT_REMOVEDIR) == 0;
}

// Linux removes an open file as readily as a closed one.
UnheldRemoval removeUnheldFile(int, const std::string&) { return UnheldRemoval::cannotTell; }

bool replaceEntry(int directory, const std::string& from, const std::string& to) {
  return renameat(directory, from.c_str(), directory, to.c_str()) == 0;
}

bool enterDirectory(int directory) { return fchdir(directory) == 0; }

bool syncFile(int handle) { return fsync(handle) == 0; }

// The held handle is O_PATH, which fsync does not take: the directory
// itself, opened for reading through it.
bool syncDirectory(int directory) {
  const int readable = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (readable < 0) return false;
  const bool synced = fsync(readable) == 0;
  // close may overwrite errno, and the caller should see the reason from fsync.
  const int error = errno;
  close(readable);
  errno = error;
  return synced;
}

bool makeRunnersAlone(int handle) { return fchmod(handle, 0600) == 0; }

bool replaceContents(int handle, const std::string& bytes) {
  // The old contents are gone once ftruncate succeeds, so false can mean an empty or partly
  // written file.
  return ftruncate(handle, 0) == 0 && pwrite(handle, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
}

// The lowest free descriptor from 3 up, so the copy never takes a standard stream's number.
int duplicateStandardOutput() { return fcntl(1, F_DUPFD_CLOEXEC, 3); }

bool readAt(int handle, long long offset, void* bytes, unsigned size) {
  // A short read, as at the end of the file, counts as failure.
  return pread(handle, bytes, size, offset) == static_cast<ssize_t>(size);
}

bool mayWrite(int directory, const std::string& name) {
  // AT_EACCESS asks for the effective user, whose rights count when the file is opened.
  return faccessat(directory, name.c_str(), W_OK, AT_EACCESS) == 0;
}

bool isRunnableFile(const std::string& path) {
  struct stat status {};
  // Directories carry execute bits too, hence the test for a regular file.
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> findProgram(const std::string& word) {
  if (word.find('/') != std::string::npos) return isRunnableFile(word) ? std::optional<std::string>(word) : std::nullopt;
  const char* path = std::getenv("PATH");
  const std::string list = path != nullptr ? path : "/usr/sbin:/usr/bin:/sbin:/bin";
  std::size_t start = 0;
  // "<=" lets a trailing colon count as one last empty entry. An empty entry means the working
  // directory: "/bin:" tries "/bin", then ".".
  while (start <= list.size()) {
    std::size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    const std::string directory = end > start ? list.substr(start, end - start) : ".";
    if (isRunnableFile(directory + "/" + word)) return directory + "/" + word;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace dravolk
