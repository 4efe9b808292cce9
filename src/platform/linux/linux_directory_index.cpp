#include "platform/linux/linux_directory_index.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/linux_error_kinds.h"

namespace dravolk {

char upperCaseAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

namespace {

// Compares as the upper-cased names would, byte values unsigned.
int compareFolded(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(upperCaseAscii(a[i]));
    const auto y = static_cast<unsigned char>(upperCaseAscii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool indexOrder(const DirectoryEntry& a, const DirectoryEntry& b) {
  const int folded = compareFolded(a.name, b.name);
  if (folded != 0) return folded < 0;
  return a.name < b.name;  // std::string compares bytes as unsigned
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
    index.entries.push_back(DirectoryEntry{item->d_name, type, type != EntryType::unknown});
  }
  const int readError = errno;
  closedir(directory);
  if (readError != 0) {
    index.entries.clear();
    return errorKindForErrno(readError);
  }
  std::sort(index.entries.begin(), index.entries.end(), indexOrder);
  index.state = IndexState::listed;
  return ErrorKind::none;
}

DirectoryEntry* findEntry(DirectoryIndex& index, std::string_view component) {
  auto it = std::lower_bound(
      index.entries.begin(), index.entries.end(), component,
      [](const DirectoryEntry& entry, std::string_view key) { return compareFolded(entry.name, key) < 0; });
  DirectoryEntry* first = nullptr;
  for (; it != index.entries.end() && compareFolded(it->name, component) == 0; ++it) {
    if (it->type == EntryType::gone) continue;
    if (it->name == component) return &*it;
    if (first == nullptr) first = &*it;
  }
  return first;
}

void settleEntryType(const std::string& directoryPath, DirectoryEntry& entry) {
  if (entry.type != EntryType::unknown) return;
  std::string path = directoryPath;
  if (path.empty() || path.back() != '/') path += '/';
  path += entry.name;
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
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
  const DirectoryEntry added{std::string(name), EntryType::regular, true};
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
