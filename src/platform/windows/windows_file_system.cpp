// The program's DOS names on Windows: each goes to the system as it is
// spelled; attributes, sharing and error codes read as DOS read them.
#include "platform/windows/windows_file_system.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/windows/windows_rules.h"

namespace dravolk {

namespace {

using windows_host::errorKindForCode;

static_assert(windows_host::error_code::fileNotFound == ERROR_FILE_NOT_FOUND);
static_assert(windows_host::error_code::pathNotFound == ERROR_PATH_NOT_FOUND);
static_assert(windows_host::error_code::tooManyOpenFiles == ERROR_TOO_MANY_OPEN_FILES);
static_assert(windows_host::error_code::accessDenied == ERROR_ACCESS_DENIED);
static_assert(windows_host::error_code::invalidHandle == ERROR_INVALID_HANDLE);
static_assert(windows_host::error_code::notEnoughMemory == ERROR_NOT_ENOUGH_MEMORY);
static_assert(windows_host::error_code::outOfMemory == ERROR_OUTOFMEMORY);
static_assert(windows_host::error_code::invalidDrive == ERROR_INVALID_DRIVE);
static_assert(windows_host::error_code::writeProtect == ERROR_WRITE_PROTECT);
static_assert(windows_host::error_code::badUnit == ERROR_BAD_UNIT);
static_assert(windows_host::error_code::notReady == ERROR_NOT_READY);
static_assert(windows_host::error_code::badCommand == ERROR_BAD_COMMAND);
static_assert(windows_host::error_code::crc == ERROR_CRC);
static_assert(windows_host::error_code::seek == ERROR_SEEK);
static_assert(windows_host::error_code::notDosDisk == ERROR_NOT_DOS_DISK);
static_assert(windows_host::error_code::sectorNotFound == ERROR_SECTOR_NOT_FOUND);
static_assert(windows_host::error_code::writeFault == ERROR_WRITE_FAULT);
static_assert(windows_host::error_code::readFault == ERROR_READ_FAULT);
static_assert(windows_host::error_code::genFailure == ERROR_GEN_FAILURE);
static_assert(windows_host::error_code::sharingViolation == ERROR_SHARING_VIOLATION);
static_assert(windows_host::error_code::lockViolation == ERROR_LOCK_VIOLATION);
static_assert(windows_host::error_code::handleEof == ERROR_HANDLE_EOF);
static_assert(windows_host::error_code::handleDiskFull == ERROR_HANDLE_DISK_FULL);
static_assert(windows_host::error_code::fileExists == ERROR_FILE_EXISTS);
static_assert(windows_host::error_code::cannotMake == ERROR_CANNOT_MAKE);
static_assert(windows_host::error_code::diskFull == ERROR_DISK_FULL);
static_assert(windows_host::error_code::invalidName == ERROR_INVALID_NAME);
static_assert(windows_host::error_code::badPathname == ERROR_BAD_PATHNAME);
static_assert(windows_host::error_code::alreadyExists == ERROR_ALREADY_EXISTS);
static_assert(windows_host::error_code::filenameExcedRange == ERROR_FILENAME_EXCED_RANGE);
static_assert(windows_host::error_code::directory == ERROR_DIRECTORY);
static_assert(windows_host::error_code::noMediaInDrive == ERROR_NO_MEDIA_IN_DRIVE);
static_assert(windows_host::error_code::unrecognizedMedia == ERROR_UNRECOGNIZED_MEDIA);

ErrorKind lastErrorKind() { return errorKindForCode(GetLastError()); }

bool isMissing(ErrorKind kind) { return kind == ErrorKind::fileNotFound || kind == ErrorKind::pathNotFound; }

constexpr DWORD notOrdinary =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;

// A reparse point that stands for another name (a symbolic link, a
// junction) is never an ordinary file, whatever it leads to. Others (a
// deduplicated or cloud file) hold the file's own contents.
bool standsForAnotherName(DWORD reparseTag) { return (reparseTag & 0x20000000u) != 0; }  // IsReparseTagNameSurrogate

bool isOrdinary(DWORD attributes, DWORD reparseTag) {
  if ((attributes & notOrdinary) != 0) return false;
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 || !standsForAnotherName(reparseTag);
}

// The reparse tag of a name, which a directory search tells.
DWORD reparseTagOf(const std::string& path) {
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA(path.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return 0;
  FindClose(search);
  return (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? entry.dwReserved0 : 0;
}

// Others may read and write a file while it is open, as DOS let them; only
// deleting it waits.
constexpr DWORD shareAsDos = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Writing asks to read the attributes too, which the checks after the
// opening need and which no sharing mode refuses.
DWORD desiredAccess(OpenAccess access) {
  switch (access) {
    case OpenAccess::read: return GENERIC_READ;
    case OpenAccess::write: return GENERIC_WRITE | FILE_READ_ATTRIBUTES;
    case OpenAccess::readWrite: return GENERIC_READ | GENERIC_WRITE;
  }
  return GENERIC_READ;
}

}  // namespace

WindowsFileSystem::WindowsFileSystem() = default;

WindowsFileSystem::~WindowsFileSystem() {
  for (void* handle : handles_) {
    if (handle != nullptr) CloseHandle(handle);
  }
}

char WindowsFileSystem::currentDrive() {
  char text[MAX_PATH + 1];
  const DWORD length = GetCurrentDirectoryA(sizeof text, text);
  if (length >= 2 && length < sizeof text && text[1] == ':') {
    return upperCaseAscii(text[0]);
  }
  // A network path (\\server\share) is on no drive: no letter, so that a
  // name without one is refused like a drive that is not there.
  return '\0';
}

ErrorKind WindowsFileSystem::queryDrive(char drive) {
  if (drive < 'A' || drive > 'Z') return ErrorKind::unknownUnit;
  std::optional<ErrorKind>& kept = driveAnswers_[static_cast<std::size_t>(drive - 'A')];
  if (kept) return *kept;
  ErrorKind answer = ErrorKind::none;
  if ((GetLogicalDrives() & (1u << (drive - 'A'))) == 0) {
    answer = ErrorKind::unknownUnit;
  } else {
    const char root[] = {drive, ':', '\\', '\0'};
    ULARGE_INTEGER available;
    if (GetDiskFreeSpaceExA(root, &available, nullptr, nullptr) == 0) {
      answer = lastErrorKind();
      // A letter whose root cannot be found (a substituted folder that is
      // gone) is a drive that does not answer.
      if (isMissing(answer)) answer = ErrorKind::driveNotReady;
    }
  }
  kept = answer;
  return answer;
}

bool WindowsFileSystem::currentDirectory(char drive, std::vector<std::string>& components) {
  // "X:" alone names the drive's current directory, kept by the system for
  // every drive (the "=X:" variables of the environment).
  const char relative[] = {drive, ':', '\0'};
  std::string text(MAX_PATH, '\0');
  DWORD length = GetFullPathNameA(relative, static_cast<DWORD>(text.size()), text.data(), nullptr);
  if (length >= text.size()) {
    text.resize(length);
    length = GetFullPathNameA(relative, static_cast<DWORD>(text.size()), text.data(), nullptr);
  }
  if (length < 3 || length >= text.size()) return false;
  text.resize(length);
  if (upperCaseAscii(text[0]) != drive || text[1] != ':' || text[2] != '\\') return false;
  components.clear();
  std::size_t start = 3;
  while (start < text.size()) {
    std::size_t end = text.find('\\', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) components.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

void* WindowsFileSystem::systemHandle(FileHandle handle) const {
  const auto slot = static_cast<std::int32_t>(handle);
  if (slot < 0 || static_cast<std::size_t>(slot) >= handles_.size()) return nullptr;
  return handles_[static_cast<std::size_t>(slot)];
}

FileHandle WindowsFileSystem::keep(void* systemHandle) {
  auto free = std::find(handles_.begin(), handles_.end(), nullptr);
  if (free == handles_.end()) free = handles_.insert(handles_.end(), nullptr);
  *free = systemHandle;
  return static_cast<FileHandle>(free - handles_.begin());
}

ErrorKind WindowsFileSystem::resolveDirectory(const DosName& name, DirectoryHandle& directory) {
  if (name.components.empty()) return ErrorKind::pathNotFound;
  std::string path = dosText(name, name.components.size() - 1);
  if (path.back() != '\\') path += '\\';
  if (const auto known = folderNumbers_.find(path); known != folderNumbers_.end()) {
    directory = known->second;
    return ErrorKind::none;
  }
  // Once per folder: one that is missing, or a file, is told now, so that a
  // folder kept here is one that was there. Asked without the last
  // backslash, which would make a file's name fail for another reason; a
  // drive's root keeps it.
  const std::string folder = path.size() > 3 ? path.substr(0, path.size() - 1) : path;
  const DWORD attributes = GetFileAttributesA(folder.c_str());
  bool seen = true;
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (isMissing(lastErrorKind())) return ErrorKind::pathNotFound;
    // Any other error is left to the calls below, which meet it by the
    // path as well; the folder is asked about again at the next resolve.
    seen = false;
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return ErrorKind::pathNotFound;
  }
  directory = static_cast<DirectoryHandle>(folders_.size());
  if (seen) folderNumbers_.emplace(path, directory);
  folders_.push_back(std::move(path));
  return ErrorKind::none;
}

bool WindowsFileSystem::pathIn(DirectoryHandle directory, std::string_view name, std::string& path) const {
  if (directory >= folders_.size()) return false;
  path = folders_[directory];
  path += name;
  return true;
}

ErrorKind WindowsFileSystem::findFileNames(DirectoryHandle folder, std::string_view wanted, std::string& names) {
  names.clear();
  if (folder >= folders_.size()) return ErrorKind::none;
  const std::string& directory = folders_[folder];
  // Every entry, matched here on its long name: the system's own match
  // would also take a long name whose short alias fits the pattern.
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileExA((directory + '*').c_str(), FindExInfoBasic, &entry,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    const ErrorKind kind = lastErrorKind();
    return isMissing(kind) ? ErrorKind::none : kind;
  }
  ErrorKind answer = ErrorKind::none;
  for (;;) {
    const std::string_view name = entry.cFileName;
    if (matchesDosWildcard(wanted, name) && !windows_host::isDeviceName(name) &&
        isOrdinary(entry.dwFileAttributes, entry.dwReserved0)) {
      names += name;
      names += '\0';
    }
    if (FindNextFileA(search, &entry) == 0) {
      if (GetLastError() != ERROR_NO_MORE_FILES) answer = lastErrorKind();
      break;
    }
  }
  FindClose(search);
  return answer;
}

ErrorKind WindowsFileSystem::lookUpFile(DirectoryHandle directory, std::string_view name, bool& found) {
  found = false;
  if (windows_host::isDeviceName(name)) return ErrorKind::none;
  std::string path;
  if (!pathIn(directory, name, path)) return ErrorKind::none;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) == 0) {
    // An entry the system cannot describe (Wine says so of a FIFO, a
    // socket or a device node) is no file either.
    if (GetLastError() == ERROR_INVALID_PARAMETER) return ErrorKind::none;
    const ErrorKind kind = lastErrorKind();
    return isMissing(kind) ? ErrorKind::none : kind;
  }
  const bool reparse = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  found = isOrdinary(data.dwFileAttributes, reparse ? reparseTagOf(path) : 0);
  return ErrorKind::none;
}

ErrorKind WindowsFileSystem::openFile(DirectoryHandle directory, std::string_view name, OpenAccess access,
                                      FileHandle& handle) {
  // A device answers to its name in every directory; it is never a file.
  if (windows_host::isDeviceName(name)) return ErrorKind::accessDenied;
  std::string path;
  if (!pathIn(directory, name, path)) return ErrorKind::pathNotFound;
  const bool writing = access != OpenAccess::read;
  // The reparse point itself, never what it leads to, until it proves to
  // hold the file's own contents.
  HANDLE opened = CreateFileA(path.c_str(), desiredAccess(access), shareAsDos, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return lastErrorKind();
  if (GetFileType(opened) != FILE_TYPE_DISK) {  // a device or a pipe behind the name
    CloseHandle(opened);
    return ErrorKind::accessDenied;
  }
  if (writing) {
    // Windows lets anyone link a file they can read: one with another name
    // is never written.
    BY_HANDLE_FILE_INFORMATION file;
    if (GetFileInformationByHandle(opened, &file) == 0) {
      const ErrorKind kind = lastErrorKind();
      CloseHandle(opened);
      return kind;
    }
    if (file.nNumberOfLinks > 1) {
      CloseHandle(opened);
      return ErrorKind::accessDenied;
    }
  }
  FILE_ATTRIBUTE_TAG_INFO information;
  if (GetFileInformationByHandleEx(opened, FileAttributeTagInfo, &information, sizeof information) == 0) {
    const ErrorKind kind = lastErrorKind();
    CloseHandle(opened);
    return kind;
  }
  const bool reparse = (information.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  // The attribute is the rule, as on DOS: a Wine run as root would
  // otherwise write a read-only file.
  const bool readOnly = writing && (information.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (readOnly || (reparse && standsForAnotherName(information.ReparseTag))) {
    CloseHandle(opened);
    return ErrorKind::accessDenied;
  }
  if (reparse) {
    // A deduplicated or cloud file: opened the ordinary way, so that its
    // contents are what is read and written.
    CloseHandle(opened);
    opened = CreateFileA(path.c_str(), desiredAccess(access), shareAsDos, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return lastErrorKind();
  }
  handle = keep(opened);
  return ErrorKind::none;
}

ErrorKind WindowsFileSystem::createFile(DirectoryHandle directory, std::string_view name, FileHandle& handle) {
  if (windows_host::isDeviceName(name)) return ErrorKind::accessDenied;
  std::string path;
  if (!pathIn(directory, name, path)) return ErrorKind::pathNotFound;
  HANDLE created = CreateFileA(path.c_str(), GENERIC_WRITE, shareAsDos, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (created == INVALID_HANDLE_VALUE) return lastErrorKind();
  handle = keep(created);
  return ErrorKind::none;
}

namespace {

// Positions through OVERLAPPED, so that no call moves a file pointer first.
OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

constexpr std::size_t largestTransfer = 1u << 30;

}  // namespace

ErrorKind WindowsFileSystem::readAt(FileHandle handle, std::uint64_t offset, void* buffer, std::size_t size,
                                    std::size_t& got) {
  got = 0;
  HANDLE file = systemHandle(handle);
  if (file == nullptr) return ErrorKind::accessDenied;
  while (got < size) {
    const DWORD piece = static_cast<DWORD>(std::min(size - got, largestTransfer));
    OVERLAPPED position = at(offset + got);
    DWORD read = 0;
    if (ReadFile(file, static_cast<char*>(buffer) + got, piece, &read, &position) == 0) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return lastErrorKind();
    }
    if (read == 0) break;
    got += read;
  }
  return ErrorKind::none;
}

ErrorKind WindowsFileSystem::writeAt(FileHandle handle, std::uint64_t offset, const void* data, std::size_t size,
                                     std::size_t& put) {
  put = 0;
  HANDLE file = systemHandle(handle);
  if (file == nullptr) return ErrorKind::accessDenied;
  while (put < size) {
    const DWORD piece = static_cast<DWORD>(std::min(size - put, largestTransfer));
    OVERLAPPED position = at(offset + put);
    DWORD written = 0;
    if (WriteFile(file, static_cast<const char*>(data) + put, piece, &written, &position) == 0) {
      return lastErrorKind();
    }
    if (written == 0) break;  // short: the disk took no more
    put += written;
  }
  return ErrorKind::none;
}

ErrorKind WindowsFileSystem::truncateFile(FileHandle handle, std::uint64_t size) {
  HANDLE file = systemHandle(handle);
  if (file == nullptr) return ErrorKind::accessDenied;
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  if (SetFilePointerEx(file, end, nullptr, FILE_BEGIN) == 0 || SetEndOfFile(file) == 0) {
    return lastErrorKind();
  }
  return ErrorKind::none;
}

ErrorKind WindowsFileSystem::closeFile(FileHandle handle) {
  HANDLE file = systemHandle(handle);
  if (file == nullptr) return ErrorKind::accessDenied;
  const BOOL closed = CloseHandle(file);
  handles_[static_cast<std::size_t>(static_cast<std::int32_t>(handle))] = nullptr;
  return closed != 0 ? ErrorKind::none : lastErrorKind();
}

ErrorKind WindowsFileSystem::deleteFile(DirectoryHandle directory, std::string_view name) {
  if (windows_host::isDeviceName(name)) return ErrorKind::accessDenied;
  std::string path;
  if (!pathIn(directory, name, path)) return ErrorKind::pathNotFound;
  // Only an ordinary file matches, as under DOS: a folder, a hidden file or
  // a link is no file of that name to delete.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return lastErrorKind();
  const bool reparse = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (!isOrdinary(attributes, reparse ? reparseTagOf(path) : 0)) return ErrorKind::fileNotFound;
  if (DeleteFileA(path.c_str()) == 0) return lastErrorKind();
  return ErrorKind::none;
}

}  // namespace dravolk
