#include "platform/linux/linux_directory_index.h"

#include <dirent.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cerrno>

#include "platform/linux/linux_error_kinds.h"

namespace dravolk {

char upperCaseAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

namespace {

std::uint32_t foldedHash(std::string_view name) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(upperCaseAscii(c));
    hash *= 16777619u;
  }
  // Message names differ in a few digits only: mix those into the low bits
  // that pick the slot.
  hash ^= hash >> 16;
  hash *= 0x45d9f3bu;
  hash ^= hash >> 16;
  return hash;
}

bool sameFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upperCaseAscii(a[i]) != upperCaseAscii(b[i])) return false;
  }
  return true;
}

DirectoryEntry& entryNumbered(DirectoryIndex& index, std::uint32_t number) { return index.entries[number - 1]; }

// The slot that holds the spellings of the name, or the free slot where
// they would go.
std::size_t slotFor(DirectoryIndex& index, std::string_view name, std::uint32_t hash) {
  const std::size_t mask = index.slots.size() - 1;
  std::size_t slot = hash & mask;
  for (; index.slots[slot].entryNumber != 0; slot = (slot + 1) & mask) {
    if (index.slots[slot].foldedHash != hash) continue;
    if (sameFolded(entryNumbered(index, index.slots[slot].entryNumber).name, name)) break;
  }
  return slot;
}

void placeEntry(DirectoryIndex& index, std::size_t position) {
  DirectoryEntry& added = index.entries[position];
  added.otherSpelling = 0;
  const auto number = static_cast<std::uint32_t>(position + 1);
  const std::size_t slot = slotFor(index, added.name, added.foldedHash);
  if (index.slots[slot].entryNumber == 0) {
    index.slots[slot] = IndexSlot{added.foldedHash, number};
    return;
  }
  DirectoryEntry* last = &entryNumbered(index, index.slots[slot].entryNumber);
  while (last->otherSpelling != 0) last = &entryNumbered(index, last->otherSpelling);
  last->otherSpelling = number;
}

// At most half the slots in use keeps the probe runs short.
void rebuildSlots(DirectoryIndex& index) {
  std::size_t size = 16;
  while (size < index.entries.size() * 2) size *= 2;
  index.slots.assign(size, IndexSlot{});
  for (std::size_t i = 0; i < index.entries.size(); ++i) placeEntry(index, i);
}

// Where modes are the file system's own and checked on this machine. On a
// network or FUSE file system a server may decide otherwise.
bool enforcesModes(int directory) {
  struct statfs system {};
  if (fstatfs(directory, &system) != 0) return false;
  switch (static_cast<unsigned long>(system.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case REISERFS_SUPER_MAGIC:
    case MSDOS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

EntryType typeFromDirent(unsigned char direntType) {
  switch (direntType) {
    case DT_REG: return EntryType::regular;
    case DT_DIR: return EntryType::directory;
    case DT_LNK:
    case DT_UNKNOWN: return EntryType::unknown;
    default: return EntryType::special;
  }
}

}  // namespace

ErrorKind readDirectoryIndex(const std::string& path, DirectoryIndex& index) {
  index.entries.clear();
  index.slots.clear();
  index.stream.reset();
  DIR* directory = opendir(path.c_str());
  if (directory == nullptr) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) {
      index.state = IndexState::missing;
      return ErrorKind::none;
    }
    if (error == EACCES || error == EPERM) {
      index.state = IndexState::unreadable;
      return ErrorKind::none;
    }
    return errorKindForErrno(error);
  }
  for (;;) {
    errno = 0;
    const dirent* item = readdir(directory);
    if (item == nullptr) break;
    if (item->d_name[0] == '.') continue;  // hidden, and the dot entries
    const EntryType type = typeFromDirent(item->d_type);
    const std::string_view name = item->d_name;
    index.entries.push_back(DirectoryEntry{std::string(name), foldedHash(name), 0, type, type != EntryType::unknown});
  }
  const int readError = errno;
  if (readError != 0) {
    closedir(directory);
    index.entries.clear();
    return errorKindForErrno(readError);
  }
  index.stream.reset(directory);
  index.modesEnforcedByKernel = enforcesModes(dirfd(directory));
  rebuildSlots(index);
  index.state = IndexState::listed;
  return ErrorKind::none;
}

int directoryHandle(const DirectoryIndex& index) { return index.stream ? dirfd(index.stream.get()) : -1; }

DirectoryEntry* findEntry(DirectoryIndex& index, std::string_view component) {
  if (index.slots.empty()) return nullptr;
  DirectoryEntry* first = nullptr;
  std::uint32_t number = index.slots[slotFor(index, component, foldedHash(component))].entryNumber;
  for (; number != 0; number = entryNumbered(index, number).otherSpelling) {
    DirectoryEntry& entry = entryNumbered(index, number);
    if (entry.type == EntryType::gone) continue;
    if (entry.name == component) return &entry;
    if (first == nullptr || entry.name < first->name) first = &entry;  // bytes compared unsigned
  }
  return first;
}

void settleEntryType(const DirectoryIndex& index, DirectoryEntry& entry) {
  if (entry.type != EntryType::unknown) return;
  struct stat status {};
  if (fstatat(directoryHandle(index), entry.name.c_str(), &status, 0) != 0) {
    entry.type = EntryType::broken;
  } else if (S_ISREG(status.st_mode)) {
    entry.type = EntryType::regular;
  } else if (S_ISDIR(status.st_mode)) {
    entry.type = EntryType::directory;
  } else {
    entry.type = EntryType::special;
  }
}

void addRegularEntry(DirectoryIndex& index, std::string_view name) {
  const std::uint32_t hash = foldedHash(name);
  if (!index.slots.empty()) {
    std::uint32_t number = index.slots[slotFor(index, name, hash)].entryNumber;
    for (; number != 0; number = entryNumbered(index, number).otherSpelling) {
      DirectoryEntry& entry = entryNumbered(index, number);
      if (entry.name == name) {
        entry.type = EntryType::regular;  // deleted earlier in this run, made again
        entry.typeFromListing = true;
        return;
      }
    }
  }
  index.entries.push_back(DirectoryEntry{std::string(name), hash, 0, EntryType::regular, true});
  if (index.entries.size() * 2 > index.slots.size()) {
    rebuildSlots(index);
  } else {
    placeEntry(index, index.entries.size() - 1);
  }
}

void markEntryGone(DirectoryEntry& entry) { entry.type = EntryType::gone; }

namespace {

bool matchesPart(std::string_view pattern, std::string_view name) {
  while (!pattern.empty()) {
    const char p = pattern.front();
    if (p == '*') {
      while (!pattern.empty() && pattern.front() == '*') pattern.remove_prefix(1);
      if (pattern.empty()) return true;
      for (std::size_t skip = 0; skip <= name.size(); ++skip) {
        if (matchesPart(pattern, name.substr(skip))) return true;
      }
      return false;
    }
    if (p == '?') {
      pattern.remove_prefix(1);
      if (!name.empty()) {
        name.remove_prefix(1);
      }
      // with the name used up, '?' stands for nothing and the rest must too
      continue;
    }
    if (name.empty() || upperCaseAscii(p) != upperCaseAscii(name.front())) return false;
    pattern.remove_prefix(1);
    name.remove_prefix(1);
  }
  return name.empty();
}

void splitAtLastDot(std::string_view text, std::string_view& base, std::string_view& extension) {
  const std::size_t dot = text.rfind('.');
  if (dot == std::string_view::npos) {
    base = text;
    extension = {};
  } else {
    base = text.substr(0, dot);
    extension = text.substr(dot + 1);
  }
}

}  // namespace

bool matchesDosWildcard(std::string_view pattern, std::string_view name) {
  std::string_view patternBase, patternExtension, nameBase, nameExtension;
  splitAtLastDot(pattern, patternBase, patternExtension);
  splitAtLastDot(name, nameBase, nameExtension);
  return matchesPart(patternBase, nameBase) && matchesPart(patternExtension, nameExtension);
}

bool hasWildcardCharacter(std::string_view component) {
  return component.find_first_of("*?") != std::string_view::npos;
}

}  // namespace dravolk
