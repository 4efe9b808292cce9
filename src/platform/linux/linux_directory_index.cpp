#include "platform/linux/linux_directory_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/linux_error_kinds.h"

namespace dravolk {

namespace {

// The first 8 upper-cased bytes, the first one highest: comparing these
// settles the order of most names without looking at their bytes.
std::uint64_t foldedPrefix(std::string_view name) {
  std::uint64_t prefix = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    prefix <<= 8;
    if (i < name.size()) prefix |= static_cast<unsigned char>(upperCaseAscii(name[i]));
  }
  return prefix;
}

// Compares as the upper-cased names would, byte values unsigned. A name
// holds no NUL, so the zero bytes that pad a short prefix sort first.
int compareFolded(std::uint64_t prefix, std::string_view name, std::uint64_t otherPrefix, std::string_view other) {
  if (prefix != otherPrefix) return prefix < otherPrefix ? -1 : 1;
  const std::size_t common = std::min(name.size(), other.size());
  for (std::size_t i = 8; i < common; ++i) {
    const auto x = static_cast<unsigned char>(upperCaseAscii(name[i]));
    const auto y = static_cast<unsigned char>(upperCaseAscii(other[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (name.size() == other.size()) return 0;
  return name.size() < other.size() ? -1 : 1;
}

int compareFolded(const DirectoryIndex& index, const DirectoryEntry& entry, std::uint64_t prefix,
                  std::string_view name) {
  // Most names differ within their first 8 bytes: no need to look at the
  // name's own bytes then.
  if (entry.foldedPrefix != prefix) return entry.foldedPrefix < prefix ? -1 : 1;
  return compareFolded(entry.foldedPrefix, entryName(index, entry), prefix, name);
}

int compareFolded(const DirectoryIndex& index, const DirectoryEntry& a, const DirectoryEntry& b) {
  if (a.foldedPrefix != b.foldedPrefix) return a.foldedPrefix < b.foldedPrefix ? -1 : 1;
  return compareFolded(a.foldedPrefix, entryName(index, a), b.foldedPrefix, entryName(index, b));
}

// The first entry whose upper-cased name is not below the key, searched
// outward from `hint`, with steps that double: the names of a list mostly
// follow each other, so the search stays among entries just touched.
std::size_t firstNotBelow(const DirectoryIndex& index, std::uint64_t prefix, std::string_view key, std::size_t hint) {
  const std::vector<DirectoryEntry>& entries = index.entries;
  const std::size_t count = entries.size();
  if (count == 0) return 0;
  if (hint >= count) hint = count - 1;
  const auto below = [&](std::size_t i) { return compareFolded(index, entries[i], prefix, key) < 0; };
  std::size_t low;   // every entry before it is below
  std::size_t high;  // it is not below, or the end
  if (below(hint)) {
    low = hint + 1;
    high = count;
    for (std::size_t step = 1; hint + step < count; step *= 2) {
      if (!below(hint + step)) {
        high = hint + step;
        break;
      }
      low = hint + step + 1;
    }
  } else {
    low = 0;
    high = hint;
    for (std::size_t step = 1; step <= hint; step *= 2) {
      if (below(hint - step)) {
        low = hint - step + 1;
        break;
      }
      high = hint - step;
    }
  }
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (below(middle)) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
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

// In place: the entries are small and plain, so the sort moves them
// itself and no second copy of the index is ever made. All spellings of
// one name lie together, the smallest in byte order first.
void sortEntries(DirectoryIndex& index) {
  std::sort(index.entries.begin(), index.entries.end(), [&index](const DirectoryEntry& a, const DirectoryEntry& b) {
    if (a.foldedPrefix != b.foldedPrefix) return a.foldedPrefix < b.foldedPrefix;
    const int folded = compareFolded(index, a, b);
    if (folded != 0) return folded < 0;
    return entryName(index, a) < entryName(index, b);  // bytes compared as unsigned
  });
}

EntryType typeFromDirent(unsigned char direntType) {
  switch (direntType) {
    case DT_REG: return EntryType::regular;
    case DT_DIR: return EntryType::directory;
    case DT_LNK: return EntryType::link;
    case DT_UNKNOWN: return EntryType::unknown;
    default: return EntryType::special;
  }
}

// Of the spellings of one upper-cased name, which lie together in the
// sorted entries, keeps the first in byte order: the one a look-up of the
// program's upper-cased spelling picks. The others are never seen.
void dropCaseTwins(DirectoryIndex& index) {
  std::vector<DirectoryEntry>& entries = index.entries;
  if (entries.empty()) return;
  std::size_t kept = 1;
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (compareFolded(index, entries[kept - 1], entries[i]) == 0) continue;
    if (kept != i) entries[kept] = entries[i];
    ++kept;
  }
  entries.resize(kept);
}

// Puts a name into the index's names and gives the entry that refers to it.
DirectoryEntry newEntry(DirectoryIndex& index, std::string_view name, EntryType type) {
  DirectoryEntry entry;
  entry.foldedPrefix = foldedPrefix(name);
  entry.nameOffset = static_cast<std::uint32_t>(index.names.size());
  entry.nameLength = static_cast<std::uint16_t>(name.size());
  entry.type = type;
  index.names.append(name);
  index.names.push_back('\0');
  return entry;
}

// The kinds an open or stat of a directory answers with.
ErrorKind directoryErrorKind(int error) {
  if (error == ENOENT || error == ENOTDIR || error == ELOOP) return ErrorKind::pathNotFound;
  return errorKindForErrno(error);
}

}  // namespace

ErrorKind openDirectory(int parent, const char* name, int& handle, bool& readable) {
  readable = true;
  do {
    handle = openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (handle < 0 && errno == EINTR);
  if (handle < 0 && (errno == EACCES || errno == EPERM)) {
    // One that may be entered but not read: names in it are still opened
    // relative to it.
    readable = false;
    handle = openat(parent, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  return handle < 0 ? directoryErrorKind(errno) : ErrorKind::none;
}

ErrorKind directoryIdentity(int handle, DirectoryIdentity& identity) {
  struct stat status {};
  if (fstat(handle, &status) != 0) return directoryErrorKind(errno);
  identity = {status.st_dev, status.st_ino};
  return ErrorKind::none;
}

ErrorKind readDirectoryIndex(int handle, DirectoryIndex& index) {
  index.entries.clear();
  index.names.clear();
  index.lastFound = 0;
  DIR* directory = fdopendir(handle);
  if (directory == nullptr) {
    const int error = errno;
    close(handle);
    return directoryErrorKind(error);
  }
  for (;;) {
    errno = 0;
    const dirent* item = readdir(directory);
    if (item == nullptr) break;
    if (item->d_name[0] == '.') continue;  // hidden, and the dot entries
    index.entries.push_back(newEntry(index, item->d_name, typeFromDirent(item->d_type)));
  }
  const int readError = errno;
  if (readError != 0) {
    closedir(directory);
    index.entries.clear();
    index.names.clear();
    return errorKindForErrno(readError);
  }
  index.stream.reset(directory);
  index.handle = handle;
  index.modesEnforcedByKernel = enforcesModes(handle);
  sortEntries(index);
  dropCaseTwins(index);
  index.state = IndexState::listed;
  return ErrorKind::none;
}

void closeDirectoryHandle(DirectoryIndex& index) {
  if (index.stream) {
    index.stream.reset();
  } else if (index.handle >= 0) {
    close(index.handle);
  }
  index.handle = -1;
}

std::string_view entryName(const DirectoryIndex& index, const DirectoryEntry& entry) {
  return {index.names.data() + entry.nameOffset, entry.nameLength};
}

const char* entryNameText(const DirectoryIndex& index, const DirectoryEntry& entry) {
  return index.names.c_str() + entry.nameOffset;
}

DirectoryEntry* findEntry(DirectoryIndex& index, std::string_view component) {
  const std::uint64_t prefix = foldedPrefix(component);
  const std::size_t position = firstNotBelow(index, prefix, component, index.lastFound);
  index.lastFound = position;
  // The next lookup most likely lands a few entries up or down; the file
  // work in between pushes them out of the cache otherwise.
  const std::size_t count = index.entries.size();
  for (const std::size_t distance : {2u, 5u}) {
    if (position >= distance) __builtin_prefetch(&index.entries[position - distance]);
    if (position + distance < count) __builtin_prefetch(&index.entries[position + distance]);
  }
  if (position >= count) return nullptr;
  DirectoryEntry& entry = index.entries[position];
  if (entry.type == EntryType::gone || compareFolded(index, entry, prefix, component) != 0) return nullptr;
  return &entry;
}

void settleEntryType(const DirectoryIndex& index, DirectoryEntry& entry) {
  if (entry.type != EntryType::unknown) return;
  struct stat status {};
  if (fstatat(index.handle, entryNameText(index, entry), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    entry.type = EntryType::gone;  // gone since the read
  } else if (S_ISREG(status.st_mode)) {
    entry.type = EntryType::regular;
  } else if (S_ISDIR(status.st_mode)) {
    entry.type = EntryType::directory;
  } else if (S_ISLNK(status.st_mode)) {
    entry.type = EntryType::link;
  } else {
    entry.type = EntryType::special;
  }
}

void addRegularEntry(DirectoryIndex& index, std::string_view name) {
  const std::uint64_t prefix = foldedPrefix(name);
  auto it = std::lower_bound(index.entries.begin(), index.entries.end(), name,
                             [&index, prefix](const DirectoryEntry& entry, std::string_view key) {
                               return compareFolded(index, entry, prefix, key) < 0;
                             });
  if (it != index.entries.end() && compareFolded(index, *it, prefix, name) == 0) {
    // The name was deleted earlier in this run and is made again; a
    // spelling still there stands for the name as before.
    if (it->type == EntryType::gone) *it = newEntry(index, name, EntryType::regular);
    return;
  }
  const std::size_t position = static_cast<std::size_t>(it - index.entries.begin());
  const DirectoryEntry added = newEntry(index, name, EntryType::regular);
  index.entries.insert(index.entries.begin() + static_cast<std::ptrdiff_t>(position), added);
}

void markEntryGone(DirectoryEntry& entry) { entry.type = EntryType::gone; }

}  // namespace dravolk
