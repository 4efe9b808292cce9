// The seam's calls by a completed name, for tests that lay out names rather
// than directories: the directory is resolved first and the call made on
// the last part, as the program's own operations make them. A directory
// that does not resolve lists and finds nothing, and fails the others with
// what the resolve answered.
#pragma once

#include <string>
#include <vector>

#include "platform/file_system.h"

namespace dravolk::testing {

inline ErrorKind findFileNames(FileSystem& fileSystem, const DosName& pattern, std::string& names) {
  names.clear();
  DirectoryHandle directory = 0;
  const ErrorKind kind = fileSystem.resolveDirectory(pattern, directory);
  if (kind == ErrorKind::pathNotFound) return ErrorKind::none;
  if (kind != ErrorKind::none) return kind;
  return fileSystem.findFileNames(directory, pattern.components.back(), names);
}

// The names of a listing's text, one each.
inline std::vector<std::string> splitNames(const std::string& text) {
  std::vector<std::string> names;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\0', at);
    names.emplace_back(text, at, end - at);
    at = end + 1;
  }
  return names;
}

// The listing as a list of names.
inline ErrorKind findFiles(FileSystem& fileSystem, const DosName& pattern, std::vector<std::string>& names) {
  std::string text;
  const ErrorKind kind = findFileNames(fileSystem, pattern, text);
  names = splitNames(text);
  return kind;
}

inline ErrorKind lookUpFile(FileSystem& fileSystem, const DosName& name, bool& found) {
  found = false;
  DirectoryHandle directory = 0;
  const ErrorKind kind = fileSystem.resolveDirectory(name, directory);
  if (kind == ErrorKind::pathNotFound) return ErrorKind::none;
  if (kind != ErrorKind::none) return kind;
  return fileSystem.lookUpFile(directory, name.components.back(), found);
}

inline ErrorKind openFile(FileSystem& fileSystem, const DosName& name, OpenAccess access, FileHandle& handle) {
  DirectoryHandle directory = 0;
  if (const ErrorKind kind = fileSystem.resolveDirectory(name, directory); kind != ErrorKind::none) return kind;
  return fileSystem.openFile(directory, name.components.back(), access, handle);
}

inline ErrorKind createFile(FileSystem& fileSystem, const DosName& name, FileHandle& handle) {
  DirectoryHandle directory = 0;
  if (const ErrorKind kind = fileSystem.resolveDirectory(name, directory); kind != ErrorKind::none) return kind;
  return fileSystem.createFile(directory, name.components.back(), handle);
}

inline ErrorKind deleteFile(FileSystem& fileSystem, const DosName& name) {
  DirectoryHandle directory = 0;
  if (const ErrorKind kind = fileSystem.resolveDirectory(name, directory); kind != ErrorKind::none) return kind;
  return fileSystem.deleteFile(directory, name.components.back());
}

}  // namespace dravolk::testing
