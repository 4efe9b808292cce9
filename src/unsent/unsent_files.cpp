#include "unsent/unsent_files.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/windows/windows_rules.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/linux_error_kinds.h"
#endif

#include "control/name_check.h"
#include "control/run_context.h"
#include "platform/host.h"

namespace dravolk::unsent {

namespace {

DosName within(const MessageDirectory& directory, std::string_view last) {
  DosName name = directory.name;
  name.components.emplace_back(last);
  return name;
}

FileStatus status(ErrorKind kind) { return {kind, {}}; }

constexpr std::string_view anotherName = "the file has another name too (a hard link), refused";

// A name that is no message; whatever the directory holds under it, the
// answer tells whether the directory itself is there.
constexpr std::string_view probeName = "UNSENT.$$$";

#ifndef _WIN32
// Linux refuses to link another user's file unless this is on; then a
// link to one of ours was made by someone who may write it anyway.
bool hardLinksProtected() {
  const int file = open("/proc/sys/fs/protected_hardlinks", O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (file < 0) return false;
  char value = '0';
  const bool read = ::read(file, &value, 1) == 1;
  close(file);
  return read && value != '0';
}
#endif

}  // namespace

std::string_view describe(const FileStatus& status) {
  if (!status.refusal.empty()) return status.refusal;
  switch (status.kind) {
    case ErrorKind::none: return "no error";
    case ErrorKind::pathNotFound:
    case ErrorKind::fileNotFound: return "No such file or directory";
    case ErrorKind::accessDenied: return "Permission denied";
    case ErrorKind::sharingViolation: return "Device or resource busy";
    case ErrorKind::writeProtected: return "Read-only file system";
    case ErrorKind::noFreeHandle: return "Too many open files";
    case ErrorKind::noDirectoryEntry:
    case ErrorKind::diskFull: return "No space left on device";
    case ErrorKind::driveNotReady: return "Drive not ready";
    case ErrorKind::unknownUnit: return "No such device";
    case ErrorKind::unknownMedia: return "Wrong medium type";
    case ErrorKind::outOfMemory: return "Cannot allocate memory";
    case ErrorKind::untrusted: return "a directory on the way can be changed by another user";
    case ErrorKind::writeFault:
    case ErrorKind::otherIo: break;
  }
  return "Input/output error";
}

void startHostFiles(int argc, char** argv) { startHost(argc, argv); }

MessageDirectory messageDirectory(Run& run, std::string_view argument) { return {checkName(run, argument)}; }

namespace {

// What a directory that did not resolve is: a file, or nothing at all.
FileStatus missingDirectory(Run& run, const MessageDirectory& directory) {
  FileSystem& files = run.fileSystem;
  DirectoryHandle parent = 0;
  bool isFile = false;
  if (!directory.name.components.empty()) {
    const ErrorKind kind = files.resolveDirectory(directory.name, parent);
    if (kind == ErrorKind::none) {
      if (const ErrorKind looked = files.lookUpFile(parent, directory.name.components.back(), isFile);
          looked != ErrorKind::none) {
        return status(looked);
      }
    } else if (kind != ErrorKind::pathNotFound) {
      return status(kind);
    }
  }
  return isFile ? FileStatus{ErrorKind::pathNotFound, "Not a directory"} : status(ErrorKind::pathNotFound);
}

}  // namespace

FileStatus listMessageFiles(Run& run, MessageDirectory& directory, std::vector<std::string>& names) {
  FileSystem& files = run.fileSystem;
  names.clear();
  const ErrorKind resolved = files.resolveDirectory(within(directory, "*.MSG"), directory.handle);
  if (resolved == ErrorKind::pathNotFound) return missingDirectory(run, directory);
  if (resolved != ErrorKind::none) return status(resolved);
  if (const ErrorKind kind = files.findFiles(directory.handle, "*.MSG", names); kind != ErrorKind::none) {
    return status(kind);
  }
  if (!names.empty() || directory.name.components.empty()) return {};
  // A host may resolve a directory without looking at it, and list a
  // missing one as empty: a name in it tells the two apart.
  FileHandle probe = -1;
  const ErrorKind kind = files.openFile(directory.handle, probeName, OpenAccess::read, probe);
  if (kind == ErrorKind::none) return status(files.closeFile(probe));
  if (kind == ErrorKind::pathNotFound) return missingDirectory(run, directory);
  const bool there = kind == ErrorKind::fileNotFound || kind == ErrorKind::accessDenied ||
                     kind == ErrorKind::sharingViolation;
  return there ? FileStatus{} : status(kind);
}

FileStatus openMessage(Run& run, const MessageDirectory& directory, const std::string& name, OpenAccess access,
                       FileHandle& handle) {
  handle = -1;
  return status(run.fileSystem.openFile(directory.handle, name, access, handle));
}

FileStatus refuseOtherNames(Run& run, const MessageDirectory& directory, const std::string& name,
                            FileHandle handle) {
  (void)run;
#ifdef _WIN32
  // The seam's handle shares no deletion, so while it is open the name
  // leads to the file it opened: a second look by the name sees the same.
  (void)handle;
  const std::string path = dosText(within(directory, name));
  HANDLE look = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (look == INVALID_HANDLE_VALUE) return status(windows_host::errorKindForCode(GetLastError()));
  BY_HANDLE_FILE_INFORMATION information;
  const bool told = GetFileInformationByHandle(look, &information) != 0;
  const DWORD error = GetLastError();
  CloseHandle(look);
  if (!told) return status(windows_host::errorKindForCode(error));
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return status(ErrorKind::accessDenied);
  // Windows has no rule that keeps others from linking one's files.
  if (information.nNumberOfLinks > 1) return {ErrorKind::accessDenied, anotherName};
  return {};
#else
  // The Linux host's handle is the file's descriptor.
  (void)directory;
  (void)name;
  struct stat information {};
  if (fstat(handle, &information) != 0) return status(errorKindForErrno(errno));
  if (!S_ISREG(information.st_mode)) return status(ErrorKind::accessDenied);
  if (information.st_nlink > 1 && !hardLinksProtected()) return {ErrorKind::accessDenied, anotherName};
  return {};
#endif
}

FileStatus readAt(Run& run, FileHandle handle, std::uint64_t offset, void* buffer, std::size_t size,
                  std::size_t& got) {
  return status(run.fileSystem.readAt(handle, offset, buffer, size, got));
}

FileStatus writeAt(Run& run, FileHandle handle, std::uint64_t offset, const void* data, std::size_t size) {
  std::size_t put = 0;
  const ErrorKind kind = run.fileSystem.writeAt(handle, offset, data, size, put);
  if (kind != ErrorKind::none) return status(kind);
  return put == size ? FileStatus{} : status(ErrorKind::diskFull);
}

FileStatus closeMessage(Run& run, FileHandle handle) { return status(run.fileSystem.closeFile(handle)); }

}  // namespace dravolk::unsent
