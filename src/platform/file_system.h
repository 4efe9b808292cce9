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

using FileHandle = int;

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
  // Whether long names are cut to 8.3 by the name check on this host.
  virtual bool shortensNames() const = 0;

  // The ordinary files of the pattern's directory whose names match its last
  // component by matchesDosWildcard (dos_rules.h): name part and extension
  // apart, each split at the name's last dot; '*' takes the rest of its
  // part, '?' one character or none at the part's end; a to z without
  // regard to case. Names bare, as stored; where several spellings of one
  // name are stored, only the one a look-up finds. A missing directory
  // lists nothing and is no error.
  virtual ErrorKind findFiles(const DosName& pattern, std::vector<std::string>& names) = 0;
  // The same names in one text, each followed by a NUL, which no name
  // holds: for a directory of thousands of messages a third of the room
  // of a list of texts. Made from findFiles unless a host does better.
  virtual ErrorKind findFileNames(const DosName& pattern, std::string& names) {
    std::vector<std::string> list;
    const ErrorKind kind = findFiles(pattern, list);
    names.clear();
    for (const std::string& name : list) {
      names += name;
      names += '\0';
    }
    return kind;
  }
  // Whether the name is an ordinary file (hidden and system files,
  // directories, devices and symbolic links are not). A missing directory
  // is no error.
  virtual ErrorKind lookUpFile(const DosName& name, bool& found) = 0;

  // Opens an existing ordinary file; never through a symbolic link, and
  // never anything else: accessDenied. Opening for writing does not cut
  // the file.
  virtual ErrorKind openFile(const DosName& name, OpenAccess access, FileHandle& handle) = 0;
  // Creates a new ordinary file, opened for writing.
  virtual ErrorKind createFile(const DosName& name, FileHandle& handle) = 0;
  // Reads up to `size` bytes; `got` below `size` means the file ended.
  virtual ErrorKind readAt(FileHandle handle, std::uint64_t offset, void* buffer,
                           std::size_t size, std::size_t& got) = 0;
  virtual ErrorKind writeAt(FileHandle handle, std::uint64_t offset, const void* data,
                            std::size_t size, std::size_t& put) = 0;
  virtual ErrorKind truncateFile(FileHandle handle, std::uint64_t size) = 0;
  virtual ErrorKind closeFile(FileHandle handle) = 0;
  // Deletes an ordinary file; accessDenied for a read-only one.
  virtual ErrorKind deleteFile(const DosName& name) = 0;

  // Called once before a pass works: holds the working directory against
  // every other pass there until the process ends, waiting while another
  // holds it. A host that cannot lock goes on without, and so does a file
  // system that no other process shares. untrusted where the working
  // directory or the lock could be changed or held by another user.
  virtual ErrorKind lockWorkingDirectory() { return ErrorKind::none; }
};

}  // namespace dravolk
