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
#include <vector>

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
  // Where a name leads: its directory and, when that could be listed, the
  // entry of its last component.
  struct Resolved {
    const std::string* directoryPath = nullptr;  // the host path of its directory
    DirectoryIndex* directory = nullptr;         // nullptr when it cannot be read
    DirectoryEntry* entry = nullptr;             // the last component's match
    const std::string* name = nullptr;           // the last component as the host spells it
    bool inLastDirectory = false;                // the directory was the last one resolved
  };

  // The directory of the last name resolved: the names of one run mostly
  // share theirs, so the walk down to it is made once, not per message.
  struct LastDirectory {
    bool valid = false;
    char drive = 0;
    std::size_t hostComponents = 0;
    std::vector<std::string> components;  // all but the name's last
    std::string path;
    DirectoryIndex* index = nullptr;
  };

  // The last component looked up in that directory and what it matched: a
  // list entry is looked up first and then opened or deleted. Forgotten
  // whenever an entry is added or deleted.
  struct LastEntry {
    bool valid = false;
    std::string component;
    DirectoryEntry* entry = nullptr;
  };

  ErrorKind indexFor(const std::string& path, DirectoryIndex*& index);
  ErrorKind resolveDirectory(const DosName& name, Resolved& resolved);
  ErrorKind resolve(const DosName& name, Resolved& resolved);
  bool isLastDirectory(const DosName& name) const;
  // The handle and name a call on the resolved name takes: relative to its
  // kept directory, or the full path when the directory is not listed.
  int callDirectory(const Resolved& resolved);
  const char* callName(const Resolved& resolved);
  bool mustCheckWriteBits(const Resolved& resolved);

  DriveRoots roots_;
  std::array<std::optional<ErrorKind>, 26> driveAnswers_{};
  // The program never changes its working directory, so one getcwd serves
  // every name of the run.
  std::optional<std::vector<std::string>> workingDirectory_;
  std::unordered_map<std::string, DirectoryIndex> directories_;
  std::size_t directoryReads_ = 0;
  LastDirectory lastDirectory_;
  LastEntry lastEntry_;
  std::string pathBuffer_;
  std::optional<bool> writesPastModes_;
};

}  // namespace dravolk
