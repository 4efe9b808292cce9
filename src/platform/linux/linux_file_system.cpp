#include "platform/linux/linux_file_system.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/linux_error_kinds.h"

namespace dravolk {

namespace {

// Regular files never block, but a FIFO or device slipped in by a race must
// not hang the run or become its terminal.
constexpr int commonOpenFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

constexpr mode_t anyWriteBit = S_IWUSR | S_IWGRP | S_IWOTH;

int driveSlot(char drive) {
  const char letter = upperCaseAscii(drive);
  return (letter >= 'A' && letter <= 'Z') ? letter - 'A' : -1;
}

void appendComponent(std::string& path, std::string_view component) {
  if (path.empty() || path.back() != '/') path += '/';
  path += component;
}

bool isDirectory(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// An errno from a call on a name in `directoryPath`; only ENOENT needs to
// know whether that directory is there.
ErrorKind kindForNameError(int error, const std::string& directoryPath, HostCall call = HostCall::access) {
  const bool directoryExists = error != ENOENT || isDirectory(directoryPath);
  return errorKindForErrno(error, call, directoryExists);
}

// Without any write bit a file is read-only for everyone, root included.
bool isReadOnly(const struct stat& status) { return (status.st_mode & anyWriteBit) == 0; }

}  // namespace

DriveRoots parseDriveRoots(std::string_view text) {
  DriveRoots roots;
  roots['C' - 'A'].push_back('/');
  while (!text.empty()) {
    const std::size_t end = text.find(';');
    std::string_view item = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);

    if (item.size() < 3 || item[1] != '=' || item[2] != '/') continue;
    const int slot = driveSlot(item[0]);
    if (slot < 0 || slot == 'C' - 'A' || !roots[slot].empty()) continue;
    std::string_view directory = item.substr(2);
    while (directory.size() > 1 && directory.back() == '/') directory.remove_suffix(1);
    roots[slot] = std::string(directory);
  }
  return roots;
}

LinuxFileSystem::LinuxFileSystem(DriveRoots roots) : roots_(std::move(roots)) {}

char LinuxFileSystem::currentDrive() { return 'C'; }

ErrorKind LinuxFileSystem::queryDrive(char drive) {
  const int slot = driveSlot(drive);
  if (slot < 0 || roots_[slot].empty()) return ErrorKind::unknownUnit;
  if (driveAnswers_[slot]) return *driveAnswers_[slot];

  // The trailing "/." makes a root that is a plain file fail as ENOTDIR.
  std::string root = roots_[slot];
  appendComponent(root, ".");
  struct statvfs space {};
  ErrorKind answer = ErrorKind::none;
  if (statvfs(root.c_str(), &space) != 0) {
    answer = (errno == ENOENT || errno == ENOTDIR) ? ErrorKind::driveNotReady
             : errno == ENOMEM                    ? ErrorKind::outOfMemory
                                                  : ErrorKind::otherIo;
  }
  driveAnswers_[slot] = answer;
  return answer;
}

bool LinuxFileSystem::currentDirectory(char drive, std::vector<std::string>& components) {
  const int slot = driveSlot(drive);
  if (slot < 0 || roots_[slot].empty()) return false;
  if (workingDirectory_ && slot == 'C' - 'A') {
    // A record used again for every name mostly holds these already.
    const std::vector<std::string>& working = *workingDirectory_;
    components.resize(working.size());
    for (std::size_t i = 0; i < working.size(); ++i) {
      if (components[i] != working[i]) components[i] = working[i];
    }
    return true;
  }
  components.clear();
  if (slot != 'C' - 'A') return true;  // a mapped drive stays at its root

  std::string buffer(256, '\0');
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return false;
    buffer.resize(buffer.size() * 2);
  }
  std::string_view rest(buffer.c_str());
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (!part.empty()) components.emplace_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  workingDirectory_ = components;
  return true;
}

bool LinuxFileSystem::shortensNames() const { return false; }

void LinuxFileSystem::forgetDirectories() {
  lastDirectory_ = LastDirectory{};
  lastEntry_ = LastEntry{};
  writesPastModes_.reset();
  directories_.clear();
  driveAnswers_ = {};
  workingDirectory_.reset();
}

ErrorKind LinuxFileSystem::indexFor(const std::string& path, DirectoryIndex*& index) {
  auto found = directories_.find(path);
  if (found == directories_.end()) {
    DirectoryIndex fresh;
    ++directoryReads_;
    const ErrorKind kind = readDirectoryIndex(path, fresh);
    if (kind != ErrorKind::none) return kind;  // nothing kept: a later call reads again
    found = directories_.emplace(path, std::move(fresh)).first;
  }
  index = &found->second;
  return ErrorKind::none;
}

bool LinuxFileSystem::isLastDirectory(const DosName& name) const {
  const LastDirectory& last = lastDirectory_;
  const std::size_t count = name.components.size() - 1;
  if (!last.valid || last.drive != name.drive || last.components.size() != count ||
      last.hostComponents != std::min(name.hostComponents, count)) {
    return false;
  }
  for (std::size_t i = count; i-- > 0;) {  // the deepest differ first
    if (last.components[i] != name.components[i]) return false;
  }
  return true;
}

ErrorKind LinuxFileSystem::resolveDirectory(const DosName& name, Resolved& resolved) {
  const int slot = driveSlot(name.drive);
  if (slot < 0 || roots_[slot].empty()) return ErrorKind::unknownUnit;
  const std::size_t count = name.components.size();
  if (count == 0) return ErrorKind::pathNotFound;
  if (isLastDirectory(name)) {
    resolved.directory = lastDirectory_.index;
    resolved.directoryPath = &lastDirectory_.path;
    resolved.inLastDirectory = true;
    return ErrorKind::none;
  }
  lastEntry_.valid = false;

  std::string path = roots_[slot];
  const std::size_t hostCount = std::min(name.hostComponents, count - 1);
  for (std::size_t i = 0; i < hostCount; ++i) appendComponent(path, name.components[i]);

  DirectoryIndex* index = nullptr;
  for (std::size_t i = hostCount; i + 1 < count; ++i) {
    const std::string& component = name.components[i];
    if (ErrorKind kind = indexFor(path, index); kind != ErrorKind::none) return kind;
    if (index->state == IndexState::missing || hasWildcardCharacter(component)) {
      return ErrorKind::pathNotFound;
    }
    if (index->state == IndexState::unreadable) {
      appendComponent(path, component);  // cannot look: as the program spelled it
      continue;
    }
    DirectoryEntry* entry = findEntry(*index, component);
    if (entry == nullptr) return ErrorKind::pathNotFound;
    settleEntryType(*index, *entry);
    if (entry->type != EntryType::directory) return ErrorKind::pathNotFound;
    appendComponent(path, entry->name);
  }

  if (ErrorKind kind = indexFor(path, index); kind != ErrorKind::none) return kind;
  if (index->state == IndexState::missing) return ErrorKind::pathNotFound;

  // Nothing this program does changes the way down to a directory: it
  // makes and deletes files only in the directory itself.
  LastDirectory& last = lastDirectory_;
  last.valid = true;
  last.drive = name.drive;
  last.hostComponents = hostCount;
  last.components.assign(name.components.begin(), name.components.end() - 1);
  last.path = std::move(path);
  last.index = index->state == IndexState::listed ? index : nullptr;
  resolved.directory = last.index;
  resolved.directoryPath = &last.path;
  return ErrorKind::none;
}

ErrorKind LinuxFileSystem::resolve(const DosName& name, Resolved& resolved) {
  if (ErrorKind kind = resolveDirectory(name, resolved); kind != ErrorKind::none) return kind;
  const std::string& last = name.components.back();
  resolved.name = &last;
  if (resolved.directory == nullptr) return ErrorKind::none;
  if (resolved.inLastDirectory && lastEntry_.valid && lastEntry_.component == last) {
    resolved.entry = lastEntry_.entry;
  } else {
    resolved.entry = findEntry(*resolved.directory, last);
    if (resolved.entry != nullptr) settleEntryType(*resolved.directory, *resolved.entry);
    lastEntry_.valid = true;
    lastEntry_.component = last;
    lastEntry_.entry = resolved.entry;
  }
  if (resolved.entry != nullptr) resolved.name = &resolved.entry->name;
  return ErrorKind::none;
}

int LinuxFileSystem::callDirectory(const Resolved& resolved) {
  return resolved.directory != nullptr ? directoryHandle(*resolved.directory) : AT_FDCWD;
}

const char* LinuxFileSystem::callName(const Resolved& resolved) {
  if (resolved.directory != nullptr) return resolved.name->c_str();
  pathBuffer_ = *resolved.directoryPath;
  appendComponent(pathBuffer_, *resolved.name);
  return pathBuffer_.c_str();
}

ErrorKind LinuxFileSystem::findFiles(const DosName& pattern, std::vector<std::string>& names) {
  names.clear();
  Resolved resolved;
  const ErrorKind kind = resolveDirectory(pattern, resolved);
  if (kind == ErrorKind::pathNotFound) return ErrorKind::none;
  if (kind != ErrorKind::none) return kind;
  if (resolved.directory == nullptr) return ErrorKind::none;  // unreadable: nothing to list

  const std::string& wanted = pattern.components.back();
  for (DirectoryEntry& entry : resolved.directory->entries) {
    if (entry.type == EntryType::gone || !matchesDosWildcard(wanted, entry.name)) continue;
    settleEntryType(*resolved.directory, entry);
    if (entry.type == EntryType::regular) names.push_back(entry.name);
  }
  return ErrorKind::none;
}

ErrorKind LinuxFileSystem::lookUpFile(const DosName& name, bool& found) {
  found = false;
  Resolved resolved;
  const ErrorKind kind = resolve(name, resolved);
  if (kind == ErrorKind::pathNotFound) return ErrorKind::none;
  if (kind != ErrorKind::none) return kind;
  if (resolved.directory != nullptr) {
    found = resolved.entry != nullptr && resolved.entry->type == EntryType::regular;
    return ErrorKind::none;
  }
  struct stat status {};
  if (stat(callName(resolved), &status) != 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR || error == ELOOP || error == EACCES) return ErrorKind::none;
    return errorKindForErrno(error);
  }
  found = S_ISREG(status.st_mode);
  return ErrorKind::none;
}

// Root, or a process with the right to pass over file modes, may write a
// file without write bits, so its mode must be looked at after the open.
// Anyone else is refused by the kernel itself, which gives the same answer
// without the extra call. Asked once per run.
bool LinuxFileSystem::mustCheckWriteBits(const Resolved& resolved) {
  if (resolved.directory == nullptr || !resolved.directory->modesEnforcedByKernel) return true;
  if (!writesPastModes_) {
    bool passes = true;
    if (geteuid() != 0) {
      __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
      if (syscall(SYS_capget, &header, data) == 0) {
        passes = (data[CAP_TO_INDEX(CAP_DAC_OVERRIDE)].effective & CAP_TO_MASK(CAP_DAC_OVERRIDE)) != 0;
      }
    }
    writesPastModes_ = passes;
  }
  return *writesPastModes_;
}

ErrorKind LinuxFileSystem::openFile(const DosName& name, OpenAccess access, FileHandle& handle) {
  handle = -1;
  Resolved resolved;
  if (ErrorKind kind = resolve(name, resolved); kind != ErrorKind::none) return kind;
  const DirectoryEntry* entry = resolved.entry;
  if (resolved.directory != nullptr) {
    if (entry == nullptr || entry->type == EntryType::broken) return ErrorKind::fileNotFound;
    // Never opened at all: a FIFO could block, a device could act.
    if (entry->type != EntryType::regular) return ErrorKind::accessDenied;
  }

  int flags = commonOpenFlags;
  switch (access) {
    case OpenAccess::read: flags |= O_RDONLY; break;
    case OpenAccess::write: flags |= O_WRONLY | O_NOFOLLOW; break;
    case OpenAccess::readWrite: flags |= O_RDWR; break;
  }
  const int directory = callDirectory(resolved);
  const char* path = callName(resolved);
  int descriptor;
  do {
    descriptor = openat(directory, path, flags);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return kindForNameError(errno, *resolved.directoryPath);

  const bool typeKnown = entry != nullptr && entry->typeFromListing;
  const bool writeBitsMatter = access != OpenAccess::read && mustCheckWriteBits(resolved);
  if (writeBitsMatter || !typeKnown) {
    struct stat status {};
    ErrorKind refusal = ErrorKind::none;
    if (fstat(descriptor, &status) != 0) {
      refusal = errorKindForErrno(errno);
    } else if (!S_ISREG(status.st_mode)) {
      refusal = ErrorKind::accessDenied;
    } else if (writeBitsMatter && isReadOnly(status)) {
      refusal = ErrorKind::accessDenied;
    }
    if (refusal != ErrorKind::none) {
      close(descriptor);
      return refusal;
    }
  }
  handle = descriptor;
  return ErrorKind::none;
}

ErrorKind LinuxFileSystem::createFile(const DosName& name, FileHandle& handle) {
  handle = -1;
  Resolved resolved;
  if (ErrorKind kind = resolveDirectory(name, resolved); kind != ErrorKind::none) return kind;
  const std::string& spelling = name.components.back();
  resolved.name = &spelling;
  const int directory = callDirectory(resolved);
  const char* path = callName(resolved);

  int descriptor;
  do {
    // 0666 is narrowed by the umask, as for any new file of the user's.
    descriptor = openat(directory, path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | commonOpenFlags, 0666);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return kindForNameError(errno, *resolved.directoryPath, HostCall::create);

  if (resolved.directory != nullptr) {
    lastEntry_.valid = false;
    addRegularEntry(*resolved.directory, spelling);
  }
  handle = descriptor;
  return ErrorKind::none;
}

ErrorKind LinuxFileSystem::readAt(FileHandle handle, std::uint64_t offset, void* buffer, std::size_t size,
                                  std::size_t& got) {
  got = 0;
  auto* bytes = static_cast<char*>(buffer);
  while (got < size) {
    const ssize_t count = pread(handle, bytes + got, size - got, static_cast<off_t>(offset + got));
    if (count < 0) {
      if (errno == EINTR) continue;
      return errorKindForErrno(errno);
    }
    if (count == 0) break;  // the file ended
    got += static_cast<std::size_t>(count);
  }
  return ErrorKind::none;
}

ErrorKind LinuxFileSystem::writeAt(FileHandle handle, std::uint64_t offset, const void* data, std::size_t size,
                                   std::size_t& put) {
  put = 0;
  const auto* bytes = static_cast<const char*>(data);
  while (put < size) {
    const ssize_t count = pwrite(handle, bytes + put, size - put, static_cast<off_t>(offset + put));
    if (count < 0) {
      if (errno == EINTR) continue;
      return errorKindForErrno(errno);  // ENOSPC and EDQUOT read as a full disk
    }
    if (count == 0) return ErrorKind::diskFull;
    put += static_cast<std::size_t>(count);
  }
  return ErrorKind::none;
}

ErrorKind LinuxFileSystem::truncateFile(FileHandle handle, std::uint64_t size) {
  while (ftruncate(handle, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return errorKindForErrno(errno);
  }
  return ErrorKind::none;
}

ErrorKind LinuxFileSystem::closeFile(FileHandle handle) {
  // On Linux the handle is gone even when close reports EINTR: never retry.
  if (close(handle) != 0 && errno != EINTR) return errorKindForErrno(errno);
  return ErrorKind::none;
}

ErrorKind LinuxFileSystem::deleteFile(const DosName& name) {
  Resolved resolved;
  if (ErrorKind kind = resolve(name, resolved); kind != ErrorKind::none) return kind;
  if (resolved.directory != nullptr &&
      (resolved.entry == nullptr || resolved.entry->type != EntryType::regular)) {
    return ErrorKind::fileNotFound;  // directories and devices are no files to delete
  }

  // Deleting asks nothing of the file's own mode, so it is looked at here.
  const int directory = callDirectory(resolved);
  const char* path = callName(resolved);
  struct stat status {};
  if (fstatat(directory, path, &status, 0) != 0) return kindForNameError(errno, *resolved.directoryPath);
  if (!S_ISREG(status.st_mode)) return ErrorKind::fileNotFound;
  if (isReadOnly(status)) return ErrorKind::accessDenied;
  if (unlinkat(directory, path, 0) != 0) return kindForNameError(errno, *resolved.directoryPath);

  if (resolved.entry != nullptr) {
    lastEntry_.valid = false;
    markEntryGone(*resolved.entry);
  }
  return ErrorKind::none;
}

}  // namespace dravolk
