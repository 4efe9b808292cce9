// The file system of a Windows host: DOS names are Win32 names already, so
// a completed name is used as the system spells it, and the system's own
// case-insensitive lookup, attributes and sharing modes do the rest.
// It keeps each drive's answer, asked once, and each folder resolved, by
// its path; every name goes to the system as it is.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/file_system.h"

namespace dravolk {

class WindowsFileSystem : public FileSystem {
 public:
  WindowsFileSystem();
  ~WindowsFileSystem() override;
  WindowsFileSystem(const WindowsFileSystem&) = delete;
  WindowsFileSystem& operator=(const WindowsFileSystem&) = delete;

  char currentDrive() override;
  ErrorKind queryDrive(char drive) override;
  bool currentDirectory(char drive, std::vector<std::string>& components) override;
  // The folder's path, once the system has seen a folder there, kept in a
  // table: every call below hands the system the path and the last part,
  // as the system spells names anyway.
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
  // No lock on Windows: passes in one folder are the batch file's to order.
  ErrorKind lockWorkingDirectory() override { return ErrorKind::none; }

 private:
  void* systemHandle(FileHandle handle) const;  // nullptr when not open
  // The path of a name in a resolved folder; false for a handle no resolve
  // handed out.
  bool pathIn(DirectoryHandle directory, std::string_view name, std::string& path) const;
  FileHandle keep(void* systemHandle);
  // Win32 handles by FileHandle; a null entry is free.
  std::vector<void*> handles_;
  // Each folder resolved, its path ending in a backslash, by DirectoryHandle.
  std::vector<std::string> folders_;
  std::unordered_map<std::string, DirectoryHandle> folderNumbers_;
  // The free-space answer of each drive A to Z, asked once per run.
  std::array<std::optional<ErrorKind>, 26> driveAnswers_;
};

}  // namespace dravolk
