// A file system in memory that behaves as DOS does, for tests: drives with
// current directories, names without regard to case, hidden, system and
// read-only attributes, and faults a real host cannot raise on demand.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/trusted_path.h"

namespace dravolk::testing {

struct MemoryFile {
  std::string bytes;
  bool readOnly = false;
  bool hidden = false;
  bool system = false;
  bool lockedByOtherProgram = false;  // sharing violation on every open
  // Another name elsewhere (a hard link), as a host that lets anyone link
  // anyone's file may have: refused for writing.
  bool hasOtherName = false;
};

// One fault to raise: the `countdown`-th next call of the operation fails.
enum class MemoryOperation {
  queryDrive,
  currentDirectory,  // a failure here makes the current directory unreadable
  findFileNames,
  lookUp,
  open,
  create,
  read,
  write,
  truncate,
  close,
  remove,
  resolve,  // resolveDirectory
  lock,  // lockWorkingDirectory; counted only, it fails only for a working directory not to be trusted
};

class MemoryFileSystem : public FileSystem {
 public:
  MemoryFileSystem();  // drive C with an empty root, current directory C:\ .
  ~MemoryFileSystem() override;
  MemoryFileSystem(MemoryFileSystem&&) noexcept;
  MemoryFileSystem& operator=(MemoryFileSystem&&) noexcept;

  // Paths in DOS spelling, e.g. "C:\\FD\\NET"; letters are taken without
  // regard to case. A path without a drive means the current drive, and one
  // without a leading backslash is taken from that drive's current directory.
  void addDrive(char drive);
  // none, writeProtected (refuses writes, creates and deletes), or a kind
  // that every call touching the drive answers: driveNotReady, unknownMedia,
  // writeFault, otherIo, ... Adds the drive when it has none yet.
  void setDriveState(char drive, ErrorKind answer);
  void setCurrentDrive(char drive);
  void setCurrentDirectory(char drive, const std::string& directory);  // "\\FD"; need not exist
  void makeDirectory(const std::string& path);                        // parents too
  void removeTree(const std::string& path);                           // a directory and all below it
  // A directory that can be entered but not read: its names are found, its
  // listing is refused (accessDenied).
  void setUnreadable(const std::string& directory);
  // Creates or replaces the file (attributes cleared), parents too.
  MemoryFile& putFile(const std::string& path, std::string bytes = {});
  MemoryFile* file(const std::string& path);  // nullptr when absent or a directory
  bool exists(const std::string& path) const;  // a file or a directory
  // Every entry of the directory, as spelled when made, in the order made.
  std::vector<std::string> directoryNames(const std::string& path) const;

  // The owner, POSIX mode and group (the owner's number unless given) of a
  // directory, who belongs to each group, and the user the run is, for the
  // rule of platform/trusted_path.h; every directory is root's, 0755, of
  // group 0, the runner root, and no group is known, until set.
  void setOwnership(const std::string& directory, std::uint32_t owner, std::uint32_t mode,
                    std::optional<std::uint32_t> group = std::nullopt);
  void setGroupMembers(std::uint32_t group, GroupMembers members);
  void setRunner(std::uint32_t runner);

  // Bytes the drive can still take; a write beyond it puts only what fits.
  void setFreeBytes(char drive, std::uint64_t bytes);
  void failNext(MemoryOperation operation, ErrorKind kind, int countdown = 1);
  // Whether the name check cuts long names to 8.3 here, as DOS did: false,
  // as on the Linux and Windows hosts, until a test of that cut sets it.
  void setShortensNames(bool shortens);
  int callCount(MemoryOperation operation) const;
  std::size_t openHandleCount() const;

  char currentDrive() override;
  ErrorKind queryDrive(char drive) override;
  bool currentDirectory(char drive, std::vector<std::string>& components) override;
  bool shortensNames() const override;
  // A handle names the directory's node: one deleted later (removeTree) is
  // a missing directory to every call on it, as a held directory is on a
  // host.
  ErrorKind resolveDirectory(const DosName& name, DirectoryHandle& directory) override;
  ErrorKind findFileNames(DirectoryHandle directory, std::string_view pattern, std::string& names) override;
  ErrorKind lookUpFile(DirectoryHandle directory, std::string_view name, bool& found) override;
  ErrorKind openFile(DirectoryHandle directory, std::string_view name, OpenAccess access,
                     FileHandle& handle) override;
  ErrorKind createFile(DirectoryHandle directory, std::string_view name, FileHandle& handle) override;
  ErrorKind readAt(FileHandle handle, std::uint64_t offset, void* buffer, std::size_t size,
                   std::size_t& got) override;
  ErrorKind writeAt(FileHandle handle, std::uint64_t offset, const void* data, std::size_t size,
                    std::size_t& put) override;
  ErrorKind truncateFile(FileHandle handle, std::uint64_t size) override;
  ErrorKind closeFile(FileHandle handle) override;
  ErrorKind deleteFile(DirectoryHandle directory, std::string_view name) override;
  ErrorKind lockWorkingDirectory() override;

 private:
  struct State;  // see memory_file_system.cpp
  std::unique_ptr<State> state_;
};

}  // namespace dravolk::testing
