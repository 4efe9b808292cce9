// The replaced file on Windows: the file is reached by its whole path, made
// once when it is opened; it is read without following a reparse point and
// replaced by a move that returns only once it is on the disk. Windows has
// no owners of the POSIX kind, so no trust is judged.
#include <windows.h>

#include <algorithm>

#include "platform/replaced_file.h"
#include "platform/windows/windows_rules.h"

namespace dravolk {

struct ReplacedFile::Held {
  std::string path;  // whole, from a drive's root
};

namespace {

ReplacedFileStatus codeStatus(DWORD code) { return {windows_host::errorKindForCode(code)}; }

}  // namespace

ReplacedFile::ReplacedFile() : held_(std::make_unique<Held>()) {}
ReplacedFile::~ReplacedFile() = default;

ReplacedFileStatus ReplacedFile::open(std::string_view path) {
  std::string directory;
  std::string name;
  if (path.find('\0') != std::string_view::npos || !splitReplacedPath(path, "\\/", directory, name)) {
    return {ErrorKind::pathNotFound, FileRefusal::noName};
  }
  // Made whole against the current directory now, so that the file held is
  // the one opened, as a Linux descriptor holds it.
  const std::string given(path);
  std::string& full = held_->path;
  full.assign(MAX_PATH, '\0');
  DWORD length = GetFullPathNameA(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length >= full.size()) {
    full.assign(length, '\0');
    length = GetFullPathNameA(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  if (length == 0 || length >= full.size()) return codeStatus(length == 0 ? GetLastError() : ERROR_BAD_PATHNAME);
  full.resize(length);
  if (!splitReplacedPath(full, "\\/", directory, name)) return {ErrorKind::pathNotFound, FileRefusal::noName};
  // Asked without its last separator, which would make a file's name fail
  // for another reason; a drive's root (C:\) keeps it.
  if (directory.size() > 1 && !(directory.size() == 3 && directory[1] == ':')) directory.pop_back();
  const DWORD attributes = GetFileAttributesA(directory.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return codeStatus(GetLastError());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return {ErrorKind::pathNotFound, FileRefusal::notADirectory};
  return {};
}

ReplacedFileStatus ReplacedFile::read(std::string& bytes, bool& exists, std::size_t limit) {
  bytes.clear();
  exists = false;
  HANDLE file = CreateFileA(held_->path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return {};
    return codeStatus(code);
  }
  exists = true;
  ReplacedFileStatus result;
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileInformationByHandle(file, &information) == 0) {
    result = codeStatus(GetLastError());
  } else if ((information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
             GetFileType(file) != FILE_TYPE_DISK) {
    result = {ErrorKind::accessDenied, FileRefusal::notRegular};
  } else if (information.nNumberOfLinks != 1) {
    result = {ErrorKind::accessDenied, FileRefusal::hardLinked};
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
  // No more than the caller asked for, whatever the last read brought.
  if (bytes.size() > limit) bytes.resize(limit + 1);
  CloseHandle(file);
  return result;
}

ReplacedFileStatus ReplacedFile::replace(std::string_view bytes) {
  const std::string& path = held_->path;
  const std::string fresh = path + std::string(replacementSuffix);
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
      MoveFileExA(fresh.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    code = GetLastError();
  }
  if (code != 0) {
    DeleteFileA(fresh.c_str());
    return codeStatus(code);
  }
  return {};
}

}  // namespace dravolk
