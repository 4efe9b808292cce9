// The program's DOS names on Linux: drive C is "/", further drives come from
// DRAVOLK_DRIVES, and the components the program supplies are matched
// without regard to case against directory listings read once per run.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/file_system.h"
#include "platform/linux/linux_directory_index.h"

namespace dravolk {

// Host root directory of each drive letter A to Z; empty for no drive.
using DriveRoots = std::array<std::string, 26>;

// "D=/srv/fido;E=/mnt/e": letter in either case, '=', an absolute directory,
// ';' between entries. Drive C is always "/"; entries for C, malformed
// entries and repeats of a letter already given are ignored.
DriveRoots parseDriveRoots(std::string_view text);

class LinuxFileSystem : public FileSystem {
 public:
  explicit LinuxFileSystem(DriveRoots roots);

  char currentDrive() override;
  ErrorKind queryDrive(char drive) override;
  bool currentDirectory(char drive, std::vector<std::string>& components) override;
  bool shortensNames() const override;
  ErrorKind findFiles(const DosName& pattern, std::vector<std::string>& names) override;
  ErrorKind lookUpFile(const DosName& name, bool& found) override;
  ErrorKind openFile(const DosName& name, OpenAccess access, FileHandle& handle) override;
  ErrorKind createFile(const DosName& name, FileHandle& handle) override;
  ErrorKind readAt(FileHandle handle, std::uint64_t offset, void* buffer, std::size_t size,
                   std::size_t& got) override;
  ErrorKind writeAt(FileHandle handle, std::uint64_t offset, const void* data, std::size_t size,
                    std::size_t& put) override;
  ErrorKind truncateFile(FileHandle handle, std::uint64_t size) override;
  ErrorKind closeFile(FileHandle handle) override;
  ErrorKind deleteFile(const DosName& name) override;

  // Listings read so far; each directory is read at most once until forgotten.
  std::size_t directoryReads() const { return directoryReads_; }
  // Drops every listing, drive answer and the working directory, for a new
  // run in the same process after files or the working directory were
  // changed behind this file system's back.
  void forgetDirectories();

 private:
  struct Resolved {
    std::string path;                     // the host path of the name
    std::string directoryPath;            // the host path of its directory
    DirectoryIndex* directory = nullptr;  // nullptr when it cannot be read
    DirectoryEntry* entry = nullptr;      // the last component's match
  };

  ErrorKind indexFor(const std::string& path, DirectoryIndex*& index);
  ErrorKind resolveDirectory(const DosName& name, Resolved& resolved);
  ErrorKind resolve(const DosName& name, Resolved& resolved);
  ErrorKind kindForMissing(const std::string& directoryPath);

  DriveRoots roots_;
  std::array<std::optional<ErrorKind>, 26> driveAnswers_{};
  // The program never changes its working directory, so one getcwd serves
  // every name of the run.
  std::optional<std::vector<std::string>> workingDirectory_;
  std::unordered_map<std::string, DirectoryIndex> directories_;
  std::size_t directoryReads_ = 0;
};

}  // namespace dravolk
