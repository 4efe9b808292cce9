/*
 * Passes the program's file calls to the run's file system and turns each answer into a
 * FileStatus, which describe() puts into words. messageDirectory yields only a checked name;
 * listMessageFiles must succeed before openMessage, because it fills in the directory handle that
 * opening uses. The handle openMessage gives then serves readAt and writeAt until closeMessage.
 */
#include "unsent/unsent_files.h"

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

}  // namespace

std::string_view describe(const FileStatus& status) {
  // A refusal goes before its kind: "Not a directory" comes with pathNotFound, which alone would
  // read "No such file or directory".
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
  // A name without components has no last part to look up, and back() on it would be undefined; it
  // is reported as not found.
  if (!directory.name.components.empty()) {
    // Resolves the directory that holds the last component: for C:\MAIL\NET the handle is that of
    // C:\MAIL, in which NET is then looked up.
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
  // The resolver leaves the last component out, so a pattern is appended to make it resolve the
  // directory itself and not its parent.
  const ErrorKind resolved = files.resolveDirectory(within(directory, "*.MSG"), directory.handle);
  if (resolved == ErrorKind::pathNotFound) return missingDirectory(run, directory);
  if (resolved != ErrorKind::none) return status(resolved);
  std::string listed;
  if (const ErrorKind kind = files.findFileNames(directory.handle, "*.MSG", listed); kind != ErrorKind::none) {
    return status(kind);
  }
  // Each name in the list must end with its NUL: "1.MSG" and "12.MSG" have theirs at 5 and 12, so
  // the second starts at 6 and the loop stops at 13, the size.
  for (std::size_t at = 0; at < listed.size();) {
    const std::size_t end = listed.find('\0', at);
    names.emplace_back(listed, at, end - at);
    at = end + 1;
  }
  return {};
}

FileStatus openMessage(Run& run, const MessageDirectory& directory, const std::string& name, OpenAccess access,
                       FileHandle& handle) {
  handle = FileHandle::none;
  return status(run.fileSystem.openFile(directory.handle, name, access, handle));
}

FileStatus readAt(Run& run, FileHandle handle, std::uint64_t offset, void* buffer, std::size_t size,
                  std::size_t& got) {
  return status(run.fileSystem.readAt(handle, offset, buffer, size, got));
}

FileStatus writeAt(Run& run, FileHandle handle, std::uint64_t offset, const void* data, std::size_t size) {
  std::size_t put = 0;
  const ErrorKind kind = run.fileSystem.writeAt(handle, offset, data, size, put);
  if (kind != ErrorKind::none) return status(kind);
  // A write can succeed and still put fewer bytes, such as 1 of 2; that becomes diskFull, so
  // success means the whole range was written.
  return put == size ? FileStatus{} : status(ErrorKind::diskFull);
}

FileStatus closeMessage(Run& run, FileHandle handle) { return status(run.fileSystem.closeFile(handle)); }

}  // namespace dravolk::unsent
