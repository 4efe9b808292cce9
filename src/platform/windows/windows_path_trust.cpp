// The cycle's paths on Windows. Every part of the way is a real folder,
// never a symbolic link or a junction, and a file is an ordinary disk file,
// never a link, a folder or a device. Who may change them is judged on the
// held handle from its owner and access list (platform/access_list.h):
// each folder on the way, the folder acted in, and a file that must be
// writable by no one else, so that a folder made under a drive's root,
// which lets every signed-in user change what it holds, is refused with
// the icacls line that mends it. The cycle takes every file it reaches,
// of a trusted owner, as the runner's.
//
// Each folder on the way is held open while the walk goes on, and the
// judged folder stays held (a CRT descriptor over its handle, shared for
// reading and writing but not for deleting), so that none of them can be
// renamed or removed while it is judged or worked in; names in it are
// reached by the held folder's own path.
#include "platform/path_trust.h"

#include "platform/windows/windows_access_list.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdlib>

namespace dravolk {

namespace {

// Windows has no user numbers: the runner is 1, and every file of a
// trusted owner counts as the runner's; an owner the rule does not trust
// is someone else.
constexpr std::uint32_t theRunner = 1;
constexpr std::uint32_t someoneElse = 2;

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// A reparse point that stands for another name: a symbolic link or a junction.
bool isNameSurrogate(DWORD attributes, DWORD reparseTag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && (reparseTag & 0x20000000u) != 0;
}

struct Found {
  bool exists = false;
  DWORD attributes = 0;
  DWORD reparseTag = 0;
  long long size = 0;
  long long modified = 0;
  bool unknown = false;  // the search failed for another reason than absence
};

long long secondsSinceEpoch(const FILETIME& time) {
  const unsigned long long ticks = (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return static_cast<long long>(ticks / 10000000ULL) - 11644473600LL;
}

// An entry by a search, which tells its reparse tag without opening it.
Found find(const std::string& path) {
  Found found;
  if (path.find_first_of("*?") != std::string::npos) return found;
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA(path.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) {
    // A drive's root has no entry of its own.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = GetLastError();
      found.unknown = error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && error != ERROR_INVALID_NAME;
      return found;
    }
    found.exists = true;
    found.attributes = attributes;
    return found;
  }
  FindClose(search);
  found.exists = true;
  found.attributes = entry.dwFileAttributes;
  found.reparseTag = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? entry.dwReserved0 : 0;
  found.size = (static_cast<long long>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
  found.modified = secondsSinceEpoch(entry.ftLastWriteTime);
  return found;
}

bool isOrdinaryFile(const Found& found) {
  return found.exists && (found.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0 &&
         !isNameSurrogate(found.attributes, found.reparseTag);
}

EntryFacts factsOf(const Found& found) {
  EntryFacts facts;
  facts.exists = found.exists;
  facts.symbolicLink = isNameSurrogate(found.attributes, found.reparseTag);
  facts.regular = isOrdinaryFile(found);
  facts.owner = theRunner;
  facts.size = found.size;
  facts.modified = found.modified;
  facts.unknown = found.unknown;
  return facts;
}

HANDLE systemHandle(int handle) { return reinterpret_cast<HANDLE>(_get_osfhandle(handle)); }

// The path of a held folder, as the system has it now, without "\\?\".
std::string pathOfHandle(int handle) {
  HANDLE held = systemHandle(handle);
  if (held == INVALID_HANDLE_VALUE) return {};
  char path[MAX_PATH * 4];
  const DWORD length = GetFinalPathNameByHandleA(held, path, sizeof path, FILE_NAME_NORMALIZED);
  if (length == 0 || length >= sizeof path) return {};
  std::string text(path, length);
  if (text.starts_with("\\\\?\\UNC\\")) return "\\\\" + text.substr(8);
  if (text.starts_with("\\\\?\\")) return text.substr(4);
  return text;
}

std::string inFolder(int directory, const std::string& name) {
  std::string path = pathOfHandle(directory);
  if (path.empty()) return {};
  if (!isSeparator(path.back())) path += '\\';
  return path + name;
}

int descriptorOf(HANDLE handle, int flags) {
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
  if (descriptor < 0) {
    CloseHandle(handle);
    return -1;
  }
  _setmode(descriptor, _O_BINARY);
  return descriptor;
}

// "C:\a\b" -> the way from its root, each part; the root is "C:\" or "\\server\share\".
bool partsOf(const std::string& path, std::string& root, std::vector<std::string>& parts) {
  std::size_t at = 0;
  if (path.size() >= 3 && path[1] == ':' && isSeparator(path[2])) {
    root = path.substr(0, 2) + "\\";
    at = 3;
  } else if (path.size() > 2 && isSeparator(path[0]) && isSeparator(path[1])) {
    const std::size_t server = path.find_first_of("\\/", 2);
    const std::size_t share = server == std::string::npos ? server : path.find_first_of("\\/", server + 1);
    root = (share == std::string::npos ? path : path.substr(0, share)) + "\\";
    at = share == std::string::npos ? path.size() : share + 1;
  } else {
    return false;
  }
  while (at < path.size()) {
    std::size_t end = path.find_first_of("\\/", at);
    if (end == std::string::npos) end = path.size();
    if (end > at) parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return true;
}

}  // namespace

std::pair<std::string, std::string> splitPath(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return {".", path};
  if (slash == 0 || (slash == 2 && path[1] == ':')) return {path.substr(0, slash + 1), path.substr(slash + 1)};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

bool isAbsolutePath(const std::string& path) {
  return (path.size() >= 3 && path[1] == ':' && isSeparator(path[2])) ||
         (path.size() > 2 && isSeparator(path[0]) && isSeparator(path[1]));
}

std::string defaultSettingsFile() {
  // cycle.conf beside the program.
  char program[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
  if (length == 0 || length >= sizeof program) return "cycle.conf";
  return splitPath(std::string(program, length)).first + "\\cycle.conf";
}

std::uint32_t runnerId() { return theRunner; }

std::string userName(std::uint32_t) {
  char name[256];
  DWORD size = sizeof name;
  return GetUserNameA(name, &size) != 0 && size > 0 ? std::string(name, size - 1) : "";
}

JudgedDirectory openJudgedDirectory(const std::string& path, const std::string& base) {
  JudgedDirectory result;
  std::string full = isAbsolutePath(path) ? path : base + "\\" + path;
  if (path.empty()) full = base;
  std::string root;
  std::vector<std::string> parts;
  if (!partsOf(full, root, parts)) {
    result.refusal = full + ": not a path from a drive's root";
    return result;
  }
  std::string way = root;
  std::vector<std::string> walked;
  for (const std::string& part : parts) {
    if (part == ".") continue;
    if (part == "..") {
      // Up by name, which is what Windows does with a path too.
      if (!walked.empty()) walked.pop_back();
      continue;
    }
    walked.push_back(part);
  }
  // The root first, then each folder on the way, opened and judged on its
  // handle and held until the last is open.
  std::vector<HANDLE> onTheWay;
  const auto refuse = [&](const std::string& why) {
    for (HANDLE folder : onTheWay) CloseHandle(folder);
    result.refusal = why;
    return result;
  };
  HANDLE held = INVALID_HANDLE_VALUE;
  for (std::size_t index = 0; index <= walked.size(); ++index) {
    if (index > 0) {
      way += (isSeparator(way.back()) ? "" : "\\") + walked[index - 1];
      const Found found = find(way);
      if (!found.exists) return refuse(way + ": missing");
      if (isNameSurrogate(found.attributes, found.reparseTag)) {
        return refuse(way + ": a symbolic link or junction, which is never followed");
      }
      if ((found.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return refuse(way + ": not a folder");
    }
    const bool last = index == walked.size();
    const DWORD access = READ_CONTROL | FILE_READ_ATTRIBUTES | (last ? FILE_LIST_DIRECTORY : 0);
    HANDLE folder = CreateFileA(way.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
      return refuse(way + ": cannot be opened (error " + std::to_string(GetLastError()) + ")");
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(folder, &information) == 0 ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      CloseHandle(folder);
      return refuse(way + ": changed while it was judged");
    }
    const std::string refusal = judgeHeldAccess(folder, way, last ? AccessUse::actedIn : AccessUse::onTheWay).refusal;
    if (!refusal.empty()) {
      CloseHandle(folder);
      return refuse(refusal);
    }
    if (last) {
      held = folder;
    } else {
      onTheWay.push_back(folder);
    }
  }
  for (HANDLE folder : onTheWay) CloseHandle(folder);
  result.handle = descriptorOf(held, _O_RDONLY);
  if (result.handle < 0) {
    result.refusal = way + ": cannot be held open";
    return result;
  }
  result.physicalPath = pathOfHandle(result.handle);
  if (result.physicalPath.empty()) result.physicalPath = way;
  return result;
}

JudgedFile openJudgedFile(int directory, const std::string& name, FileUse use, bool, bool noOthersWrite) {
  JudgedFile file;
  file.owner = theRunner;
  file.mode = 0600;
  const std::string path = inFolder(directory, name);
  if (path.empty() || name.find_first_of("\\/:*?\"<>|") != std::string::npos) return file;
  const Found found = find(path);
  if (found.exists) {
    if (isNameSurrogate(found.attributes, found.reparseTag)) {
      file.verdict = FileVerdict::symbolicLink;
      return file;
    }
    if (!isOrdinaryFile(found)) {
      file.verdict = FileVerdict::notRegular;
      return file;
    }
  } else if (use == FileUse::read) {
    file.verdict = FileVerdict::missing;
    return file;
  }
  const DWORD access = READ_CONTROL | (use == FileUse::read     ? GENERIC_READ
                                       : use == FileUse::append ? FILE_APPEND_DATA | SYNCHRONIZE
                                                                : GENERIC_READ | GENERIC_WRITE);
  // Shared for deleting too: the state file is replaced by its new copy
  // while a reader may hold it.
  HANDLE opened = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              use == FileUse::read ? OPEN_EXISTING : OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    file.verdict = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileVerdict::missing
                                                                                   : FileVerdict::cannotOpen;
    return file;
  }
  FILE_ATTRIBUTE_TAG_INFO information;
  if (GetFileType(opened) != FILE_TYPE_DISK ||
      GetFileInformationByHandleEx(opened, FileAttributeTagInfo, &information, sizeof information) == 0) {
    CloseHandle(opened);
    file.verdict = FileVerdict::notRegular;
    return file;
  }
  if (isNameSurrogate(information.FileAttributes, information.ReparseTag) ||
      (information.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(opened);
    file.verdict = isNameSurrogate(information.FileAttributes, information.ReparseTag) ? FileVerdict::symbolicLink
                                                                                       : FileVerdict::notRegular;
    return file;
  }
  // SYSTEM, Administrators and TrustedInstaller may own it where root
  // may not: the runner's access is in the file's list, not in its owner.
  const HeldAccess judged = judgeHeldAccess(opened, path, AccessUse::file);
  if (judged.foreignOwner) {
    CloseHandle(opened);
    file.verdict = FileVerdict::foreignOwner;
    file.owner = someoneElse;
    return file;
  }
  if (noOthersWrite && !judged.refusal.empty()) {
    CloseHandle(opened);
    file.verdict = FileVerdict::writableByOthers;
    file.mode = 0666;
    return file;
  }
  // A file others may open may be locked by them: the cycle makes its lock the runner's alone.
  file.mode = judged.othersMayOpen ? 0644 : 0600;
  file.handle = descriptorOf(opened, use == FileUse::read ? _O_RDONLY : use == FileUse::append ? _O_APPEND : 0);
  file.verdict = file.handle >= 0 ? FileVerdict::opened : FileVerdict::cannotOpen;
  return file;
}

EntryFacts lookAtEntry(int directory, const std::string& name) {
  const std::string path = inFolder(directory, name);
  return path.empty() ? EntryFacts{} : factsOf(find(path));
}

EntryFacts lookAtPath(const std::string& path) { return factsOf(find(path)); }

EntryFacts lookAtHandle(int handle) {
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileInformationByHandle(systemHandle(handle), &information) == 0) return {};
  Found found;
  found.exists = true;
  found.attributes = information.dwFileAttributes;
  found.size = (static_cast<long long>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  found.modified = secondsSinceEpoch(information.ftLastWriteTime);
  return factsOf(found);
}

// No link is followed on the way here either: what the advice needs is there.
EntryFacts lookAtTarget(const std::string& path) { return lookAtPath(path); }

int openRegularForReading(int directory, const std::string& name) {
  const JudgedFile file = openJudgedFile(directory, name, FileUse::read, true, false);
  return file.verdict == FileVerdict::opened ? file.handle : -1;
}

std::vector<ListedEntry> listDirectory(int directory) {
  std::vector<ListedEntry> entries;
  const std::string pattern = inFolder(directory, "*");
  if (pattern.empty()) return entries;
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileExA(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return entries;
  do {
    Found found;
    found.exists = true;
    found.attributes = entry.dwFileAttributes;
    found.reparseTag = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? entry.dwReserved0 : 0;
    found.size = (static_cast<long long>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
    entries.push_back(ListedEntry{entry.cFileName, isOrdinaryFile(found), found.size});
  } while (FindNextFileA(search, &entry) != 0);
  FindClose(search);
  return entries;
}

std::optional<unsigned long long> freeKilobytes(int directory) {
  std::string path = pathOfHandle(directory);
  if (path.empty()) return std::nullopt;
  if (!isSeparator(path.back())) path += '\\';
  ULARGE_INTEGER available;
  if (GetDiskFreeSpaceExA(path.c_str(), &available, nullptr, nullptr) == 0) return std::nullopt;
  return available.QuadPart / 1024;
}

bool removeEntry(int directory, const std::string& name) {
  const std::string path = inFolder(directory, name);
  return !path.empty() && DeleteFileA(path.c_str()) != 0;
}

bool removeEmptyDirectory(int directory, const std::string& name) {
  const std::string path = inFolder(directory, name);
  return !path.empty() && RemoveDirectoryA(path.c_str()) != 0;
}

// Windows refuses to delete a file that a process holds open without
// sharing its deletion (cmd's redirections among them).
UnheldRemoval removeUnheldFile(int directory, const std::string& name) {
  const std::string path = inFolder(directory, name);
  if (path.empty()) return UnheldRemoval::failed;
  if (DeleteFileA(path.c_str()) != 0) return UnheldRemoval::removed;
  return GetLastError() == ERROR_SHARING_VIOLATION ? UnheldRemoval::held : UnheldRemoval::failed;
}

bool replaceEntry(int directory, const std::string& from, const std::string& to) {
  const std::string source = inFolder(directory, from);
  const std::string target = inFolder(directory, to);
  return !source.empty() && !target.empty() &&
         MoveFileExA(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool enterDirectory(int directory) {
  const std::string path = pathOfHandle(directory);
  return !path.empty() && SetCurrentDirectoryA(path.c_str()) != 0;
}

bool syncFile(int handle) { return FlushFileBuffers(systemHandle(handle)) != 0; }

// replaceEntry moves with MOVEFILE_WRITE_THROUGH: done when it returns.
bool syncDirectory(int) { return true; }

// A new file takes the folder's inheritable entries, which may let others
// read it; a list of its own narrows it to the trusted accounts.
bool makeRunnersAlone(int handle) { return keepToTrusted(systemHandle(handle)); }

bool replaceContents(int handle, const std::string& bytes) {
  HANDLE file = systemHandle(handle);
  LARGE_INTEGER start{};
  DWORD written = 0;
  return SetFilePointerEx(file, start, nullptr, FILE_BEGIN) != 0 && SetEndOfFile(file) != 0 &&
         WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != 0 &&
         written == bytes.size();
}

int duplicateStandardOutput() {
  const int descriptor = _dup(1);
  if (descriptor >= 0) _setmode(descriptor, _O_BINARY);
  return descriptor;
}

bool readAt(int handle, long long offset, void* bytes, unsigned size) {
  OVERLAPPED place{};
  place.Offset = static_cast<DWORD>(offset & 0xffffffff);
  place.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  return ReadFile(systemHandle(handle), bytes, size, &got, &place) != 0 && got == size;
}

// The access list is the sysop's; the read-only attribute is what a program sees.
bool mayWrite(int directory, const std::string& name) {
  const std::string path = name == "." ? pathOfHandle(directory) : inFolder(directory, name);
  if (path.empty()) return false;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || (attributes & FILE_ATTRIBUTE_READONLY) == 0);
}

bool isRunnableFile(const std::string& path) {
  const Found found = find(path);
  if (!isOrdinaryFile(found)) return false;
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || path.find_first_of("\\/", dot) != std::string::npos) return false;
  std::string extension = path.substr(dot);
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return extension == ".exe" || extension == ".com" || extension == ".bat" || extension == ".cmd";
}

// As CreateProcess finds a program: a word with a folder names it (".exe"
// added where it has no extension); a bare word by the system's search,
// the program's folder and the current one first, then PATH.
std::optional<std::string> findProgram(const std::string& word) {
  if (word.empty()) return std::nullopt;
  if (word.find_first_of("\\/:") != std::string::npos) {
    if (isRunnableFile(word)) return word;
    if (isRunnableFile(word + ".exe")) return word + ".exe";
    return std::nullopt;
  }
  char found[MAX_PATH * 4];
  char* namePart = nullptr;
  const DWORD length = SearchPathA(nullptr, word.c_str(), ".exe", sizeof found, found, &namePart);
  if (length == 0 || length >= sizeof found) return std::nullopt;
  const std::string path(found, length);
  return isRunnableFile(path) ? std::optional<std::string>(path) : std::nullopt;
}

}  // namespace dravolk
