// The replaced file on Linux: the directory walked down from "/" or the
// working directory by descriptors, none through a symbolic link, and held
// open; the file opened, made and renamed by name in it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/linux_error_kinds.h"
#include "platform/linux/linux_trusted_path.h"
#include "platform/replaced_file.h"

namespace dravolk {

struct ReplacedFile::Held {
  std::string name;    // the path's last part
  int directory = -1;  // opened to be flushed
  ~Held() {
    if (directory >= 0) ::close(directory);
  }
};

namespace {

ReplacedFileStatus errnoStatus(int error) { return {errorKindForErrno(error)}; }

// A descriptor of the next directory down, never through a symbolic link.
ReplacedFileStatus enter(int from, const std::string& component, int& next) {
  do {
    next = openat(from, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (next < 0 && errno == EINTR);
  if (next >= 0) return {};
  const int error = errno;
  struct stat information {};
  if ((error == ENOTDIR || error == ELOOP) &&
      fstatat(from, component.c_str(), &information, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(information.st_mode)) {
    return {ErrorKind::accessDenied, FileRefusal::throughLink};
  }
  return errnoStatus(error);
}

bool writeAll(int file, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(file, bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return false;
    if (count == 0) {
      errno = ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

}  // namespace

ReplacedFile::ReplacedFile() : held_(std::make_unique<Held>()) {}
ReplacedFile::~ReplacedFile() = default;

ReplacedFileStatus ReplacedFile::open(std::string_view path) {
  std::string directory;
  if (path.find('\0') != std::string_view::npos || !splitReplacedPath(path, "/", directory, held_->name)) {
    return {ErrorKind::pathNotFound, FileRefusal::noName};
  }
  int current = -1;
  ReplacedFileStatus walked = enter(AT_FDCWD, directory.starts_with('/') ? "/" : ".", current);
  for (std::size_t at = 0; !walked.failed() && at < directory.size();) {
    std::size_t end = directory.find('/', at);
    if (end == std::string::npos) end = directory.size();
    const std::string component = directory.substr(at, end - at);
    at = end + 1;
    if (component.empty() || component == ".") continue;
    int next = -1;
    walked = enter(current, component, next);
    ::close(current);
    current = next;
  }
  if (walked.failed()) return walked;
  // A descriptor that can be flushed, of the directory reached.
  int& held = held_->directory;
  if (held >= 0) ::close(held);
  do {
    held = openat(current, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (held < 0 && errno == EINTR);
  const int error = errno;
  ::close(current);
  if (held < 0) return errnoStatus(error);
  // Judged by its real place, every directory above it included.
  TrustedPaths trust;
  return {trust.check(held, true)};
}

ReplacedFileStatus ReplacedFile::read(std::string& bytes, bool& exists, std::size_t limit) {
  bytes.clear();
  exists = false;
  int file;
  do {
    file = openat(held_->directory, held_->name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (file < 0 && errno == EINTR);
  if (file < 0) {
    if (errno == ENOENT) return {};
    if (errno == ELOOP || errno == ENXIO || errno == EISDIR) return {ErrorKind::accessDenied, FileRefusal::notRegular};
    return errnoStatus(errno);
  }
  exists = true;
  ReplacedFileStatus result;
  struct stat information {};
  if (fstat(file, &information) != 0) {
    result = errnoStatus(errno);
  } else if (!S_ISREG(information.st_mode)) {
    result = {ErrorKind::accessDenied, FileRefusal::notRegular};
  } else if (information.st_uid != geteuid()) {
    result = {ErrorKind::accessDenied, FileRefusal::notTheRunners};
  } else if (information.st_nlink != 1) {
    result = {ErrorKind::accessDenied, FileRefusal::hardLinked};
  } else {
    char buffer[65536];
    while (bytes.size() <= limit) {
      const ssize_t count = ::read(file, buffer, sizeof buffer);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) {
        result = errnoStatus(errno);
        break;
      }
      if (count == 0) break;
      bytes.append(buffer, static_cast<std::size_t>(count));
    }
  }
  // No more than the caller asked for, whatever the last read brought.
  if (bytes.size() > limit) bytes.resize(limit + 1);
  if (::close(file) != 0 && errno != EINTR && !result.failed()) result = errnoStatus(errno);
  return result;
}

ReplacedFileStatus ReplacedFile::replace(std::string_view bytes) {
  const int directory = held_->directory;
  const std::string& name = held_->name;
  const std::string fresh = name + std::string(replacementSuffix);
  // One left by a run that stopped half-way; only root and the runner can
  // put a name into this directory.
  if (unlinkat(directory, fresh.c_str(), 0) != 0 && errno != ENOENT) return errnoStatus(errno);
  int file;
  do {
    file = openat(directory, fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  } while (file < 0 && errno == EINTR);
  if (file < 0) return {errorKindForErrno(errno, HostCall::create)};
  int error = 0;
  if (!writeAll(file, bytes) || fsync(file) != 0) error = errno;
  if (::close(file) != 0 && errno != EINTR && error == 0) error = errno;
  if (error == 0 && renameat(directory, fresh.c_str(), directory, name.c_str()) != 0) error = errno;
  if (error != 0) {
    unlinkat(directory, fresh.c_str(), 0);
    return errnoStatus(error);
  }
  // The new name must reach the disk as well.
  if (fsync(directory) != 0) return errnoStatus(errno);
  return {};
}

}  // namespace dravolk
