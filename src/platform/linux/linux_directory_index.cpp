#include "platform/linux/linux_directory_index.h"

#include <dirent.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/linux_error_kinds.h"

namespace dravolk {

char upperCaseAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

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

int compareFolded(const DirectoryEntry& entry, std::uint64_t prefix, std::string_view name) {
  return compareFolded(entry.foldedPrefix, entry.name, prefix, name);
}

// All spellings of one name lie together, the smallest in byte order first.
bool indexOrder(const DirectoryEntry& a, const DirectoryEntry& b) {
  const int folded = compareFolded(a.foldedPrefix, a.name, b.foldedPrefix, b.name);
  if (folded != 0) return folded < 0;
  return a.name < b.name;  // std::string compares bytes as unsigned
}

// The first entry whose upper-cased name is not below the key, searched
// outward from `hint`, with steps that double: the names of a list mostly
// follow each other, so the search stays among entries just touched.
std::size_t firstNotBelow(const std::vector<DirectoryEntry>& entries, std::uint64_t prefix, std::string_view key,
                          std::size_t hint) {
  const std::size_t count = entries.size();
  if (count == 0) return 0;
  if (hint >= count) hint = count - 1;
  const auto below = [&](std::size_t i) { return compareFolded(entries[i], prefix, key) < 0; };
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

// Sorts small keys and moves each entry once: moving the entries
// themselves at every step of the sort would cost far more.
void sortEntries(std::vector<DirectoryEntry>& entries) {
  struct Key {
    std::uint64_t prefix;
    std::uint32_t position;
  };
  std::vector<Key> keys(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) keys[i] = {entries[i].foldedPrefix, static_cast<std::uint32_t>(i)};
  std::sort(keys.begin(), keys.end(), [&entries](const Key& a, const Key& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return indexOrder(entries[a.position], entries[b.position]);
  });
  std::vector<DirectoryEntry> sorted;
  sorted.reserve(entries.size());
  for (const Key& key : keys) sorted.push_back(std::move(entries[key.position]));
  entries = std::move(sorted);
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
  index.lastFound = 0;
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
    index.entries.push_back(DirectoryEntry{std::string(name), foldedPrefix(name), type, type != EntryType::unknown});
  }
  const int readError = errno;
  if (readError != 0) {
    closedir(directory);
    index.entries.clear();
    return errorKindForErrno(readError);
  }
  index.stream.reset(directory);
  index.modesEnforcedByKernel = enforcesModes(dirfd(directory));
  sortEntries(index.entries);
  index.state = IndexState::listed;
  return ErrorKind::none;
}

int directoryHandle(const DirectoryIndex& index) { return index.stream ? dirfd(index.stream.get()) : -1; }

DirectoryEntry* findEntry(DirectoryIndex& index, std::string_view component) {
  const std::uint64_t prefix = foldedPrefix(component);
  std::size_t position = firstNotBelow(index.entries, prefix, component, index.lastFound);
  index.lastFound = position;
  // The next lookup most likely lands a few entries up or down; the file
  // work in between pushes them out of the cache otherwise.
  const std::size_t count = index.entries.size();
  for (const std::size_t distance : {2u, 5u}) {
    if (position >= distance) __builtin_prefetch(&index.entries[position - distance]);
    if (position + distance < count) __builtin_prefetch(&index.entries[position + distance]);
  }
  DirectoryEntry* first = nullptr;
  for (; position < index.entries.size() && compareFolded(index.entries[position], prefix, component) == 0; ++position) {
    DirectoryEntry& entry = index.entries[position];
    if (entry.type == EntryType::gone) continue;
    if (entry.name == component) return &entry;
    if (first == nullptr) first = &entry;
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
  const DirectoryEntry added{std::string(name), foldedPrefix(name), EntryType::regular, true};
  auto it = std::lower_bound(index.entries.begin(), index.entries.end(), added, indexOrder);
  if (it != index.entries.end() && it->name == name) {
    *it = added;  // deleted earlier in this run, made again
    return;
  }
  index.entries.insert(it, added);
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
