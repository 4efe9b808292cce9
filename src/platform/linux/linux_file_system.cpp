// The Linux host's names and directories: drives, the working directory
// held by its handle, directories resolved one component at a time (case,
// links, trust), the directory handles kept open, listing and look-up.
// Opening, creating, reading, writing and deleting files is in
// linux_file_access.cpp; the trust walk and the pass lock in
// linux_trusted_path.cpp.
#include "platform/linux/linux_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/linux/linux_error_kinds.h"

namespace dravolk {

namespace {

int driveSlot(char drive) {
  const char letter = upperCaseAscii(drive);
  return (letter >= 'A' && letter <= 'Z') ? letter - 'A' : -1;
}

void appendComponent(std::string& path, std::string_view component) {
  if (path.empty() || path.back() != '/') path += '/';
  path += component;
}

bool isHostTrouble(ErrorKind kind) {
  return kind == ErrorKind::otherIo || kind == ErrorKind::noFreeHandle || kind == ErrorKind::outOfMemory ||
         kind == ErrorKind::writeProtected;
}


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

LinuxFileSystem::~LinuxFileSystem() {
  closeEveryDirectory();
  if (lockHandle_ >= 0) close(lockHandle_);
}

void LinuxFileSystem::closeEveryDirectory() {
  for (DirectoryIndex* index : openDirectories_) closeDirectoryHandle(*index);
  openDirectories_.clear();
}


ErrorKind LinuxFileSystem::lockWorkingDirectory() {
  if (lockHandle_ >= 0) return ErrorKind::none;
  // "." itself, which is the directory the run works in whatever becomes of
  // its path. One that cannot be held or looked at is not proven safe:
  // refused but for a disk error, no handle or no memory.
  const auto unproven = [](ErrorKind kind) { return isHostTrouble(kind) ? kind : ErrorKind::untrusted; };
  int handle = -1;
  bool readable = true;
  if (ErrorKind kind = openDirectory(AT_FDCWD, ".", handle, readable, LinkOnTheWay::follow); kind != ErrorKind::none) {
    return unproven(kind);
  }
  DirectoryIdentity identity;
  ErrorKind kind = directoryIdentity(handle, identity);
  if (kind != ErrorKind::none) {
    kind = unproven(kind);
  } else {
    kind = trust_.check(handle, true);
  }
  if (kind == ErrorKind::none) kind = takePassLock(handle, trust_.runner(), lockHandle_);
  close(handle);
  return kind;
}

void LinuxFileSystem::makeRoomForHandle() {
  if (openDirectories_.size() < keptDirectoryHandles) return;
  auto oldest = std::min_element(openDirectories_.begin(), openDirectories_.end(),
                                 [](const DirectoryIndex* a, const DirectoryIndex* b) { return a->lastUse < b->lastUse; });
  closeDirectoryHandle(**oldest);
  openDirectories_.erase(oldest);
}

void LinuxFileSystem::keepOpen(DirectoryIndex& index, int handle) {
  if (index.handle >= 0 && index.handle != handle) close(handle);
  if (index.handle < 0) index.handle = handle;
  index.lastUse = ++useClock_;
  if (index.pinned) return;
  if (std::find(openDirectories_.begin(), openDirectories_.end(), &index) != openDirectories_.end()) return;
  // The handle is counted before another is closed for it, so that the
  // one closed is never this one.
  makeRoomForHandle();
  openDirectories_.push_back(&index);
}

void LinuxFileSystem::pin(DirectoryIndex& index) {
  if (index.pinned) return;
  index.pinned = true;
  openDirectories_.erase(std::remove(openDirectories_.begin(), openDirectories_.end(), &index),
                         openDirectories_.end());
}

ErrorKind LinuxFileSystem::handleOf(DirectoryIndex& index, int& handle) {
  if (index.handle >= 0) {
    index.lastUse = ++useClock_;
    handle = index.handle;
    return ErrorKind::none;
  }
  // Closed to make room: opened again from its parent by the name it was
  // entered by, never by a path, and it must still be the same directory.
  // The working directory is "." for as long as the process lives.
  int parentHandle = AT_FDCWD;
  const char* name = ".";
  if (&index != working_) {
    if (index.parent == nullptr) return ErrorKind::pathNotFound;
    if (ErrorKind kind = handleOf(*index.parent, parentHandle); kind != ErrorKind::none) return kind;
    name = index.nameInParent.c_str();
  }
  bool readable = index.state == IndexState::listed;
  int opened = -1;
  if (ErrorKind kind = openDirectory(parentHandle, name, opened, readable,
                                     index.throughLink ? LinkOnTheWay::follow : LinkOnTheWay::refuse);
      kind != ErrorKind::none) {
    return kind;
  }
  DirectoryIdentity identity;
  const ErrorKind kind = directoryIdentity(opened, identity);
  if (kind != ErrorKind::none || identity != index.identity) {
    // Its name leads elsewhere now: the directory this run knew is gone.
    close(opened);
    return kind != ErrorKind::none ? kind : ErrorKind::pathNotFound;
  }
  keepOpen(index, opened);
  handle = opened;
  return ErrorKind::none;
}

ErrorKind LinuxFileSystem::adoptDirectory(int handle, bool readable, DirectoryIndex*& index) {
  DirectoryIdentity identity;
  std::uint64_t byteSize = 0;
  if (ErrorKind kind = directoryIdentity(handle, identity, &byteSize); kind != ErrorKind::none) {
    close(handle);
    return kind;
  }
  if (const auto known = byIdentity_.find(identity); known != byIdentity_.end()) {
    // Another name of a directory already known: one index for both.
    index = known->second;
    keepOpen(*index, handle);
    return ErrorKind::none;
  }

  auto fresh = std::make_unique<DirectoryIndex>();
  fresh->identity = identity;
  if (readable) {
    ++directoryReads_;
    // Nothing is kept on an error (the handle is closed): a later call reads again.
    if (ErrorKind kind = readDirectoryIndex(handle, *fresh, byteSize); kind != ErrorKind::none) return kind;
    fresh->handle = -1;  // handed to keepOpen below
  } else {
    fresh->state = IndexState::unreadable;
  }
  index = fresh.get();
  index->number = static_cast<DirectoryHandle>(indexes_.size());
  keepOpen(*index, handle);
  byIdentity_.emplace(identity, index);
  indexes_.push_back(std::move(fresh));
  return ErrorKind::none;
}

ErrorKind LinuxFileSystem::followLink(int directory, const char* name) {
  // Only a link that no one else could have made or changed, in a
  // directory that no one else can change.
  struct stat status {};
  if (fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return kindForNameError(errno, directory);
  if (!S_ISLNK(status.st_mode)) return ErrorKind::pathNotFound;
  if (!linkMayBeFollowed(status.st_uid, trust_.runner())) return ErrorKind::untrusted;
  return trust_.check(directory, false);
}

ErrorKind LinuxFileSystem::openOnTheWay(int parent, const char* name, int& handle, bool& readable, bool& throughLink) {
  throughLink = false;
  ErrorKind kind = openDirectory(parent, name, handle, readable, LinkOnTheWay::refuse);
  if (kind != ErrorKind::pathNotFound && kind != ErrorKind::accessDenied) return kind;
  // ELOOP or ENOTDIR: a link, which leads on only when it may be trusted.
  struct stat status {};
  if (fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(status.st_mode)) return kind;
  if (ErrorKind trusted = followLink(parent, name); trusted != ErrorKind::none) return trusted;
  throughLink = true;
  return openDirectory(parent, name, handle, readable, LinkOnTheWay::follow);
}

ErrorKind LinuxFileSystem::workingDirectory(DirectoryIndex*& index) {
  if (working_ == nullptr) {
    if (ErrorKind kind = openWorkingDirectory(); kind != ErrorKind::none) return kind;
  }
  index = working_;
  return ErrorKind::none;
}

ErrorKind LinuxFileSystem::openWorkingDirectory() {
  // "." itself, held for the run: whatever happens to its path later, the
  // run stays in the directory it started in.
  int handle = -1;
  bool readable = true;
  if (ErrorKind kind = openDirectory(AT_FDCWD, ".", handle, readable, LinkOnTheWay::follow); kind != ErrorKind::none) {
    return kind;
  }
  DirectoryIndex* index = nullptr;
  if (ErrorKind kind = adoptDirectory(handle, readable, index); kind != ErrorKind::none) return kind;
  working_ = index;
  return ErrorKind::none;
}

ErrorKind LinuxFileSystem::baseDirectory(int slot, const DosName& name, std::size_t hostCount, DirectoryIndex*& index) {
  // The working directory's own components: its handle, never its path.
  if (slot == 'C' - 'A' && workingDirectory_ && hostCount == workingDirectory_->size()) return workingDirectory(index);
  std::string key(1, static_cast<char>('A' + slot));
  for (std::size_t i = 0; i < hostCount; ++i) {
    key += '/';
    key += name.components[i];
  }
  if (const auto known = baseDirectories_.find(key); known != baseDirectories_.end()) {
    index = known->second;
    return ErrorKind::none;
  }
  // The drive's root and then the host's own spelling, one component at a
  // time from "/", a link followed only where it may be trusted.
  std::vector<std::string> steps;
  const std::string& root = roots_[slot];
  for (std::size_t at = 0; at < root.size();) {
    const std::size_t slash = root.find('/', at);
    const std::size_t end = slash == std::string::npos ? root.size() : slash;
    if (end > at) steps.push_back(root.substr(at, end - at));
    at = end + 1;
  }
  for (std::size_t i = 0; i < hostCount; ++i) steps.push_back(name.components[i]);
  int current = -1;
  bool readable = true;
  if (ErrorKind kind = openDirectory(AT_FDCWD, "/", current, readable, LinkOnTheWay::refuse); kind != ErrorKind::none) {
    return kind;
  }
  for (const std::string& step : steps) {
    int next = -1;
    bool throughLink = false;
    const ErrorKind kind = openOnTheWay(current, step.c_str(), next, readable, throughLink);
    close(current);
    if (kind != ErrorKind::none) return kind;
    current = next;
  }
  const int handle = current;
  if (ErrorKind kind = adoptDirectory(handle, readable, index); kind != ErrorKind::none) return kind;
  pin(*index);
  baseDirectories_.emplace(std::move(key), index);
  return ErrorKind::none;
}

ErrorKind LinuxFileSystem::trustedToActIn(DirectoryIndex& index) {
  if (index.trusted) return ErrorKind::none;
  int handle = -1;
  if (ErrorKind kind = handleOf(index, handle); kind != ErrorKind::none) return kind;
  if (ErrorKind kind = trust_.check(handle, true); kind != ErrorKind::none) return kind;
  index.trusted = true;
  return ErrorKind::none;
}

ErrorKind LinuxFileSystem::settledEntry(DirectoryIndex& index, DirectoryEntry& entry) {
  if (entry.type != EntryType::unknown) return ErrorKind::none;
  int handle = -1;
  if (ErrorKind kind = handleOf(index, handle); kind != ErrorKind::none) return kind;
  settleEntryType(index, entry);
  return ErrorKind::none;
}

ErrorKind LinuxFileSystem::enterDirectory(DirectoryIndex& parent, const std::string& component,
                                          DirectoryIndex*& child) {
  DirectoryEntry* entry = nullptr;
  std::string_view name = component;  // as the program spells it where nothing is listed
  if (parent.state == IndexState::listed) {
    entry = findEntry(parent, component);
    if (entry == nullptr) return ErrorKind::pathNotFound;
    if (ErrorKind kind = settledEntry(parent, *entry); kind != ErrorKind::none) return kind;
    // A link on the way leads on: only the file itself is never reached
    // through one.
    if (entry->type != EntryType::directory && entry->type != EntryType::link) return ErrorKind::pathNotFound;
    if (const auto entered = parent.children.find(entry->nameOffset); entered != parent.children.end()) {
      child = entered->second;
      return ErrorKind::none;
    }
    name = entryName(parent, *entry);
  }
  int parentHandle = -1;
  if (ErrorKind kind = handleOf(parent, parentHandle); kind != ErrorKind::none) return kind;
  int handle = -1;
  bool readable = true;
  bool throughLink = false;
  // Both spellings end in a NUL: a component's own, or the one behind every
  // name of an index.
  if (ErrorKind kind = openOnTheWay(parentHandle, name.data(), handle, readable, throughLink);
      kind != ErrorKind::none) {
    return kind;
  }
  if (ErrorKind kind = adoptDirectory(handle, readable, child); kind != ErrorKind::none) return kind;
  if (child->parent == nullptr && !child->pinned) {
    child->parent = &parent;
    child->nameInParent.assign(name);
    child->throughLink = throughLink;
  }
  // Reading the child moved no entry of the parent's.
  if (entry != nullptr) parent.children.emplace(entry->nameOffset, child);
  return ErrorKind::none;
}

ErrorKind LinuxFileSystem::resolveDirectory(const DosName& name, DirectoryHandle& directory) {
  const int slot = driveSlot(name.drive);
  if (slot < 0 || roots_[slot].empty()) return ErrorKind::unknownUnit;
  const std::size_t count = name.components.size();
  if (count == 0) return ErrorKind::pathNotFound;

  // The working directory's components are the host's own spelling: the
  // walk starts below them.
  const std::size_t hostCount = std::min(name.hostComponents, count - 1);
  DirectoryIndex* index = nullptr;
  if (ErrorKind kind = baseDirectory(slot, name, hostCount, index); kind != ErrorKind::none) return kind;
  for (std::size_t i = hostCount; i + 1 < count; ++i) {
    const std::string& component = name.components[i];
    if (hasWildcardCharacter(component)) return ErrorKind::pathNotFound;
    if (ErrorKind kind = enterDirectory(*index, component, index); kind != ErrorKind::none) return kind;
  }
  // Nothing is read, written or deleted in a directory that another user
  // could change, or on the way to which another user could change a name.
  if (ErrorKind kind = trustedToActIn(*index); kind != ErrorKind::none) return kind;
  directory = index->number;
  return ErrorKind::none;
}

DirectoryIndex* LinuxFileSystem::indexOf(DirectoryHandle directory) const {
  return directory < indexes_.size() ? indexes_[directory].get() : nullptr;
}

const char* LinuxFileSystem::spelled(std::string_view lastPart) {
  spelling_.assign(lastPart);
  return spelling_.c_str();
}

ErrorKind LinuxFileSystem::resolve(DirectoryHandle handle, std::string_view lastPart, Resolved& resolved) {
  DirectoryIndex* const directory = indexOf(handle);
  if (directory == nullptr) return ErrorKind::pathNotFound;
  resolved.directory = directory;
  if (lastEntry_.valid && lastEntry_.directory == directory && lastEntry_.lastPart == lastPart) {
    // The very name resolved last: nothing in its directory has changed
    // since, or the entry would have been forgotten.
    resolved.entry = lastEntry_.entry;
  } else {
    if (directory->state != IndexState::listed) {
      resolved.name = spelled(lastPart);
      return ErrorKind::none;
    }
    DirectoryEntry* entry = findEntry(*directory, lastPart);
    if (entry != nullptr) {
      if (ErrorKind kind = settledEntry(*directory, *entry); kind != ErrorKind::none) return kind;
      if (entry->type == EntryType::gone) entry = nullptr;
    }
    resolved.entry = entry;
    lastEntry_.valid = true;
    lastEntry_.lastPart.assign(lastPart);
    lastEntry_.directory = directory;
    lastEntry_.entry = entry;
  }
  resolved.name = resolved.entry != nullptr ? entryNameText(*directory, *resolved.entry) : spelled(lastPart);
  return ErrorKind::none;
}

ErrorKind LinuxFileSystem::matchingEntries(DirectoryIndex& directory, std::string_view pattern,
                                           std::vector<std::uint32_t>& matches) {
  matchEntries(directory, entryPattern(pattern), matches);
  // Of those, the ordinary files: a type the listing did not tell is
  // settled now, in the directory's order.
  std::size_t kept = 0;
  for (const std::uint32_t i : matches) {
    DirectoryEntry& entry = directory.entries[i];
    if (ErrorKind settled = settledEntry(directory, entry); settled != ErrorKind::none) return settled;
    if (entry.type == EntryType::regular) matches[kept++] = i;
  }
  matches.resize(kept);
  return ErrorKind::none;
}

ErrorKind LinuxFileSystem::findFileNames(DirectoryHandle handle, std::string_view pattern, std::string& names) {
  names.clear();
  DirectoryIndex* const directory = indexOf(handle);
  if (directory == nullptr) return ErrorKind::none;
  // Entered but not readable: an empty listing would hide what it holds.
  if (directory->state != IndexState::listed) return ErrorKind::accessDenied;
  std::vector<std::uint32_t> matches;
  if (ErrorKind kind = matchingEntries(*directory, pattern, matches); kind != ErrorKind::none) return kind;
  // The names take their room at once: growing a text of 32,000 of them
  // would hold two copies for a moment.
  std::size_t size = 0;
  for (const std::uint32_t i : matches) size += entryName(*directory, directory->entries[i]).size() + 1;
  names.resize(size);
  char* place = names.data();
  for (const std::uint32_t i : matches) {
    const std::string_view name = entryName(*directory, directory->entries[i]);
    std::memcpy(place, name.data(), name.size() + 1);  // with its NUL
    place += name.size() + 1;
  }
  return ErrorKind::none;
}

ErrorKind LinuxFileSystem::lookUpFile(DirectoryHandle directory, std::string_view name, bool& found) {
  found = false;
  Resolved resolved;
  const ErrorKind kind = resolve(directory, name, resolved);
  if (kind == ErrorKind::pathNotFound) return ErrorKind::none;
  if (kind != ErrorKind::none) return kind;
  if (resolved.directory->state == IndexState::listed) {
    found = resolved.entry != nullptr && resolved.entry->type == EntryType::regular;
    return ErrorKind::none;
  }
  int held = -1;
  if (ErrorKind opened = handleOf(*resolved.directory, held); opened != ErrorKind::none) {
    return opened == ErrorKind::pathNotFound ? ErrorKind::none : opened;
  }
  struct stat status {};
  if (fstatat(held, resolved.name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR || error == ELOOP || error == EACCES) return ErrorKind::none;
    return errorKindForErrno(error);
  }
  found = S_ISREG(status.st_mode);
  return ErrorKind::none;
}

}  // namespace dravolk
