// The seam between the program and the host's file system.
//
// The program speaks DOS names; a host implementation maps them onto its own
// file system and answers in neutral error kinds, which the control layer
// turns into failure numbers. Besides the real host there is an in-memory
// file system for tests, which can produce what a real host cannot on demand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_rules.h"

namespace dravolk {

// What a host operation answered, in terms that no host owns.
enum class ErrorKind {
  none,
  pathNotFound,      // a directory on the way does not exist
  fileNotFound,
  accessDenied,      // refused: read-only file, directory where a file is expected, ...
  sharingViolation,  // another program's sharing mode or lock refuses the access
  writeProtected,
  noFreeHandle,
  noDirectoryEntry,  // a new file cannot get a directory entry
  diskFull,          // also a write that put fewer bytes on the disk than given
  driveNotReady,
  unknownUnit,       // also a drive letter that names no drive
  unknownMedia,
  writeFault,
  otherIo,
  outOfMemory,
  untrusted,  // a directory on the way that another user could change, or a lock file not the runner's
};

enum class OpenAccess { read, write, readWrite };

// A file the host opened (FileSystem::openFile, createFile): a number of
// the file system's own, which no other call but the file system's takes.
enum class FileHandle : std::int32_t { none = -1 };

// A directory the host has resolved (FileSystem::resolveDirectory): a
// number of the file system's own, meaningless to any other.
using DirectoryHandle = std::uint32_t;

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual char currentDrive() = 0;
  // The free-space question that every name asks of its drive first:
  // unknownUnit for a letter that names no drive, driveNotReady, ...
  virtual ErrorKind queryDrive(char drive) = 0;
  // The drive's current directory as components below its root, in the
  // host's own spelling; false when it cannot be read.
  virtual bool currentDirectory(char drive, std::vector<std::string>& components) = 0;
  // Whether long names are cut to 8.3 by the name check, as DOS cut them.
  // No real host does; the memory file system does where a test sets it.
  virtual bool shortensNames() const { return false; }

  // A directory is resolved once, from the directory part of a completed
  // name (every component but the last), into a handle of the host's own;
  // listing, look-up, opening, creating and deleting then take the handle
  // and the last part, so that a list of names in one directory walks the
  // way down once. A handle holds for the life of the file system: what
  // the host keeps behind it (a Linux directory's descriptor and index, a
  // node in memory, a Windows folder's path) is the host's, and so is its
  // invalidation. A directory deleted later is a missing one to every call
  // on its handle.
  //
  // Answers pathNotFound where the directory or one on the way is missing
  // or no directory (and for a name without a last part), so that none
  // tells a directory that is there, however empty; untrusted where
  // another user could change it (trusted_path.h), or the error that kept
  // the host from looking.
  virtual ErrorKind resolveDirectory(const DosName& name, DirectoryHandle& directory) = 0;

  // The ordinary files of the directory whose names match the pattern by
  // matchesDosWildcard (dos_rules.h): name part and extension apart, each
  // split at the name's last dot; '*' takes the rest of its part, '?' one
  // character or none at the part's end; a to z without regard to case.
  // Names bare, as stored, in one text, each followed by a NUL, which no
  // name holds: for a directory of thousands of messages a third of the
  // room of a list of texts. Where several spellings of one name are
  // stored, only the one a look-up finds. A directory deleted since it was
  // resolved lists nothing and is no error; one that can be entered but
  // not read is accessDenied, never an empty listing.
  virtual ErrorKind findFileNames(DirectoryHandle directory, std::string_view pattern, std::string& names) = 0;
  // Whether the name is an ordinary file (hidden and system files,
  // directories, devices and symbolic links are not). A missing directory
  // is no error.
  virtual ErrorKind lookUpFile(DirectoryHandle directory, std::string_view name, bool& found) = 0;

  // Opens an existing ordinary file; never through a symbolic link, and
  // never anything else: accessDenied. Opening for writing does not cut
  // the file, and refuses one that has another name too (a hard link)
  // where the host lets anyone link anyone's file: whoever made the link
  // could aim the write at a file they may not write (accessDenied).
  // pathNotFound once the directory is gone.
  virtual ErrorKind openFile(DirectoryHandle directory, std::string_view name, OpenAccess access,
                             FileHandle& handle) = 0;
  // Creates a new ordinary file, opened for writing.
  virtual ErrorKind createFile(DirectoryHandle directory, std::string_view name, FileHandle& handle) = 0;
  // Reads up to `size` bytes; `got` below `size` means the file ended.
  virtual ErrorKind readAt(FileHandle handle, std::uint64_t offset, void* buffer,
                           std::size_t size, std::size_t& got) = 0;
  virtual ErrorKind writeAt(FileHandle handle, std::uint64_t offset, const void* data,
                            std::size_t size, std::size_t& put) = 0;
  virtual ErrorKind truncateFile(FileHandle handle, std::uint64_t size) = 0;
  virtual ErrorKind closeFile(FileHandle handle) = 0;
  // Deletes an ordinary file; accessDenied for a read-only one.
  virtual ErrorKind deleteFile(DirectoryHandle directory, std::string_view name) = 0;

  // Called once before a pass works: holds the working directory against
  // every other pass there until the process ends, waiting while another
  // holds it. A host that cannot lock goes on without, and so does a file
  // system that no other process shares. untrusted where the working
  // directory or the lock could be changed or held by another user.
  virtual ErrorKind lockWorkingDirectory() { return ErrorKind::none; }
};

}  // namespace dravolk
