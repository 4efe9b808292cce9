#include "unsent/released_record_file.h"

#include <algorithm>

#ifdef _WIN32
#include <windows.h>

#include "platform/windows/windows_rules.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/linux_error_kinds.h"
#include "platform/linux/linux_trusted_path.h"
#endif

namespace dravolk::unsent {

namespace {

constexpr std::string_view notRegular = "not a regular file, refused";
constexpr std::string_view notTheRunners = "not a file of the user who runs this, refused";
constexpr std::string_view hardLinked = "the file has another name too (a hard link), refused";
constexpr std::string_view throughLink = "a symbolic link on the way to it, refused";
constexpr std::string_view noName = "names no file";
constexpr std::string_view newSuffix = ".new";

FileStatus status(ErrorKind kind) { return {kind, {}}; }

// The path's last part, and the directory before it ("" for the current
// one). A last part that names a directory is no record.
bool splitPath(std::string_view path, std::string& directory, std::string& name) {
#ifdef _WIN32
  const std::size_t slash = path.find_last_of("\\/");
#else
  const std::size_t slash = path.rfind('/');
#endif
  directory = slash == std::string_view::npos ? "" : std::string(path.substr(0, slash + 1));
  name = slash == std::string_view::npos ? std::string(path) : std::string(path.substr(slash + 1));
  // The new file's name must fit as well.
  return !name.empty() && name != "." && name != ".." && name.size() + newSuffix.size() <= 255;
}

#ifndef _WIN32

FileStatus errnoStatus(int error) { return status(errorKindForErrno(error)); }

// A descriptor of the next directory down, never through a symbolic link.
FileStatus enter(int from, const std::string& component, int& next) {
  do {
    next = openat(from, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (next < 0 && errno == EINTR);
  if (next >= 0) return {};
  const int error = errno;
  struct stat information {};
  if ((error == ENOTDIR || error == ELOOP) &&
      fstatat(from, component.c_str(), &information, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(information.st_mode)) {
    return {ErrorKind::accessDenied, throughLink};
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

#endif

}  // namespace

#ifndef _WIN32

ReleasedRecordFile::~ReleasedRecordFile() {
  if (directory_ >= 0) ::close(directory_);
}

FileStatus ReleasedRecordFile::open(std::string_view path) {
  std::string directory;
  if (path.find('\0') != std::string_view::npos || !splitPath(path, directory, name_)) {
    return {ErrorKind::pathNotFound, noName};
  }
  int current = -1;
  FileStatus walked = enter(AT_FDCWD, directory.starts_with('/') ? "/" : ".", current);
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
  do {
    directory_ = openat(current, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (directory_ < 0 && errno == EINTR);
  const int error = errno;
  ::close(current);
  if (directory_ < 0) return errnoStatus(error);
  // Judged by its real place, every directory above it included.
  TrustedPaths trust;
  return status(trust.check(directory_, true));
}

FileStatus ReleasedRecordFile::read(std::string& bytes, bool& exists, std::size_t limit) {
  bytes.clear();
  exists = false;
  int file;
  do {
    file = openat(directory_, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (file < 0 && errno == EINTR);
  if (file < 0) {
    if (errno == ENOENT) return {};
    if (errno == ELOOP || errno == ENXIO || errno == EISDIR) return {ErrorKind::accessDenied, notRegular};
    return errnoStatus(errno);
  }
  exists = true;
  FileStatus result;
  struct stat information {};
  if (fstat(file, &information) != 0) {
    result = errnoStatus(errno);
  } else if (!S_ISREG(information.st_mode)) {
    result = {ErrorKind::accessDenied, notRegular};
  } else if (information.st_uid != geteuid()) {
    result = {ErrorKind::accessDenied, notTheRunners};
  } else if (information.st_nlink != 1) {
    result = {ErrorKind::accessDenied, hardLinked};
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
  if (::close(file) != 0 && errno != EINTR && !result.failed()) result = errnoStatus(errno);
  return result;
}

FileStatus ReleasedRecordFile::replace(std::string_view bytes) {
  const std::string fresh = name_ + std::string(newSuffix);
  // One left by a run that stopped half-way; only root and the runner can
  // put a name into this directory.
  if (unlinkat(directory_, fresh.c_str(), 0) != 0 && errno != ENOENT) return errnoStatus(errno);
  int file;
  do {
    file = openat(directory_, fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  } while (file < 0 && errno == EINTR);
  if (file < 0) return status(errorKindForErrno(errno, HostCall::create));
  int error = 0;
  if (!writeAll(file, bytes) || fsync(file) != 0) error = errno;
  if (::close(file) != 0 && errno != EINTR && error == 0) error = errno;
  if (error == 0 && renameat(directory_, fresh.c_str(), directory_, name_.c_str()) != 0) error = errno;
  if (error != 0) {
    unlinkat(directory_, fresh.c_str(), 0);
    return errnoStatus(error);
  }
  // The new name must reach the disk as well.
  if (fsync(directory_) != 0) return errnoStatus(errno);
  return {};
}

#else

ReleasedRecordFile::~ReleasedRecordFile() = default;

namespace {
FileStatus codeStatus(DWORD code) { return status(windows_host::errorKindForCode(code)); }
}  // namespace

FileStatus ReleasedRecordFile::open(std::string_view path) {
  std::string directory;
  if (path.find('\0') != std::string_view::npos || !splitPath(path, directory, name_)) {
    return {ErrorKind::pathNotFound, noName};
  }
  path_ = std::string(path);
  if (directory.empty()) return {};
  const DWORD attributes = GetFileAttributesA(directory.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return codeStatus(GetLastError());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return {ErrorKind::pathNotFound, "Not a directory"};
  return {};
}

FileStatus ReleasedRecordFile::read(std::string& bytes, bool& exists, std::size_t limit) {
  bytes.clear();
  exists = false;
  HANDLE file = CreateFileA(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return {};
    return codeStatus(code);
  }
  exists = true;
  FileStatus result;
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileInformationByHandle(file, &information) == 0) {
    result = codeStatus(GetLastError());
  } else if ((information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
             GetFileType(file) != FILE_TYPE_DISK) {
    result = {ErrorKind::accessDenied, notRegular};
  } else if (information.nNumberOfLinks != 1) {
    result = {ErrorKind::accessDenied, hardLinked};
  } else {
    char buffer[65536];
    while (bytes.size() <= limit) {
      DWORD count = 0;
      if (ReadFile(file, buffer, sizeof buffer, &count, nullptr) == 0) {
        result = codeStatus(GetLastError());
        break;
      }
      if (count == 0) break;
      bytes.append(buffer, count);
    }
  }
  CloseHandle(file);
  return result;
}

FileStatus ReleasedRecordFile::replace(std::string_view bytes) {
  const std::string fresh = path_ + std::string(newSuffix);
  if (DeleteFileA(fresh.c_str()) == 0 && GetLastError() != ERROR_FILE_NOT_FOUND) return codeStatus(GetLastError());
  HANDLE file = CreateFileA(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return codeStatus(GetLastError());
  DWORD code = 0;
  while (code == 0 && !bytes.empty()) {
    DWORD put = 0;
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
    if (WriteFile(file, bytes.data(), size, &put, nullptr) == 0) {
      code = GetLastError();
    } else if (put == 0) {
      code = ERROR_DISK_FULL;
    } else {
      bytes.remove_prefix(put);
    }
  }
  if (code == 0 && FlushFileBuffers(file) == 0) code = GetLastError();
  if (CloseHandle(file) == 0 && code == 0) code = GetLastError();
  if (code == 0 &&
      MoveFileExA(fresh.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    code = GetLastError();
  }
  if (code != 0) {
    DeleteFileA(fresh.c_str());
    return codeStatus(code);
  }
  return {};
}

#endif

FileStatus loadReleasedRecord(ReleasedRecordFile& file, std::string_view path, ReleasedRecord& record,
                              std::string& fault) {
  record = {};
  if (const FileStatus opened = file.open(path); opened.failed()) return opened;
  std::string bytes;
  bool exists = false;
  const std::size_t limit = longestReleasedRecord();
  if (const FileStatus read = file.read(bytes, exists, limit); read.failed() || !exists) return read;
  auto parsed = readReleasedRecord(bytes, fault);
  if (!parsed) return {ErrorKind::otherIo, fault};
  record = std::move(*parsed);
  return {};
}

FileStatus storeReleasedRecord(ReleasedRecordFile& file, const ReleasedRecord& record) {
  return file.replace(releasedRecordBytes(record));
}

}  // namespace dravolk::unsent
