// Every call dravolk-unsent makes into the host's file system, through the
// program's own FileSystem seam: the netmail directory is taken as dravolk
// Init takes it, and a message is found, opened, read and written with the
// same refusals as the program's (never through a symbolic link or a
// reparse point, only an ordinary file, nothing created) on every host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace dravolk {
struct Run;  // control/run_context.h
}

namespace dravolk::unsent {

// What a call answered: none, a host error, or a refusal of unsent's own,
// which `refusal` then words.
struct FileStatus {
  ErrorKind kind = ErrorKind::none;
  std::string_view refusal;
  bool failed() const { return kind != ErrorKind::none; }
};

// The words of the line that reports it, the same on every host.
std::string_view describe(const FileStatus& status);

// Sets the process up as the program's host does: a closed pipe or a
// file-size limit makes a write fail instead of ending the run, a drive
// without a disk answers instead of asking the user. main then makes the
// one Run whose file system every call below takes.
void startHostFiles(int argc, char** argv);

// The netmail directory, completed against the current drive and directory,
// and once listed, resolved by the file system.
struct MessageDirectory {
  DosName name;
  DirectoryHandle handle = 0;
};

// The argument through the program's name check, as `dravolk Init DIR`
// takes DIR: a drive letter, a name relative to the current directory, the
// same refusals. Raises the check's Failure for a name it refuses.
MessageDirectory messageDirectory(Run& run, std::string_view argument);

// The ordinary files of the directory that match *.MSG, as the listing has
// them; resolves the directory for the calls below. A directory that is
// not there, is a file, or cannot be read is a failure here, not an empty
// listing.
FileStatus listMessageFiles(Run& run, MessageDirectory& directory, std::vector<std::string>& names);

// Opens a listed name in the directory. fileNotFound when it is gone since
// the listing. For writing, the file system refuses a file that has
// another name too (a hard link) where anyone could have made it.
FileStatus openMessage(Run& run, const MessageDirectory& directory, const std::string& name, OpenAccess access,
                       FileHandle& handle);

// Up to `size` bytes from `offset`; `got` below `size` where the file ends.
FileStatus readAt(Run& run, FileHandle handle, std::uint64_t offset, void* buffer, std::size_t size, std::size_t& got);
// All `size` bytes at `offset`, or a failure (a short write is a full disk).
FileStatus writeAt(Run& run, FileHandle handle, std::uint64_t offset, const void* data, std::size_t size);
// A close that fails may have lost a write: it is a failure too.
FileStatus closeMessage(Run& run, FileHandle handle);

}  // namespace dravolk::unsent
