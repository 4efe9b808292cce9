// The program's DOS names on Linux: drive C is "/", further drives come from
// DRAVOLK_DRIVES, and the components the program supplies are matched
// without regard to case against directory listings read once per run.
//
// What the file system object keeps for its run, behind the directory
// handle, each filled by the first call that needs it:
// - each drive's answer and the working directory, asked once; the working
//   directory is used through its own handle (".");
// - the directory index (linux_directory_index.h): every directory the run
//   enters, read once and kept by device and inode; a handle is an index's
//   place among them;
// - the last entry looked up, by handle and last part, so that a list
//   entry looked up and then opened or deleted is found once;
// - a few directory descriptors, the least recently used one closed for
//   another and opened again from its parent by name;
// - the trust verdicts, by device and inode (linux_trusted_path.h);
// - whether this process may write past the file modes, and whether the
//   kernel guards hard links, each asked once.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/file_system.h"
#include "platform/linux/linux_directory_index.h"
#include "platform/linux/linux_trusted_path.h"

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
  ~LinuxFileSystem() override;
  LinuxFileSystem(const LinuxFileSystem&) = delete;
  LinuxFileSystem& operator=(const LinuxFileSystem&) = delete;

  char currentDrive() override;
  ErrorKind queryDrive(char drive) override;
  bool currentDirectory(char drive, std::vector<std::string>& components) override;
  // The walk down from the drive's root or the held working directory, one
  // component at a time (case, links, trust); the handle is the place of
  // the directory's index among the run's.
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
  // The working directory found fit to act in, then the pass lock in it
  // (linux_trusted_path.h), held until the process ends (or this file
  // system is destroyed).
  ErrorKind lockWorkingDirectory() override;

  // Directories kept open at most: a run over any number of directories,
  // or one deep down, needs no more handles than one over a single one.
  static constexpr std::size_t keptDirectoryHandles = 4;

  // Listings read so far; each directory is read at most once.
  std::size_t directoryReads() const { return directoryReads_; }
  // Directory handles open now.
  std::size_t openDirectoryHandles() const { return openDirectories_.size(); }

 private:
  // Where a last part leads in its directory: the entry it matches, when
  // the directory is listed.
  struct Resolved {
    DirectoryIndex* directory = nullptr;
    DirectoryEntry* entry = nullptr;  // the last part's match
    const char* name = nullptr;       // the last part as the host spells it
  };

  // The last name looked up, by its directory and last part, and what it
  // matched: a list entry is looked up first and then opened or deleted.
  // Forgotten whenever an entry is added or deleted.
  struct LastEntry {
    bool valid = false;
    std::string lastPart;  // as the program spells it
    DirectoryIndex* directory = nullptr;
    DirectoryEntry* entry = nullptr;
  };

  // The index of the directory open as `handle`, which it takes over: the
  // one kept for its identity, or a new one read now.
  ErrorKind adoptDirectory(int handle, bool readable, DirectoryIndex*& index);
  // Where a walk starts: the working directory's own handle for the names
  // that lie below it, else the drive's root and the name's host
  // components, walked from "/"; kept open for the run.
  ErrorKind baseDirectory(int slot, const DosName& name, std::size_t hostCount, DirectoryIndex*& index);
  ErrorKind workingDirectory(DirectoryIndex*& index);
  ErrorKind openWorkingDirectory();
  // A directory on the way, opened without following a link, or through
  // one that may be followed (followLink).
  ErrorKind openOnTheWay(int parent, const char* name, int& handle, bool& readable, bool& throughLink);
  ErrorKind followLink(int directory, const char* name);
  // Once per directory: whether the program may act in it (TrustedPaths).
  ErrorKind trustedToActIn(DirectoryIndex& index);
  void pin(DirectoryIndex& index);
  // Where the kernel does not guard hard links, a file with another name
  // elsewhere is never written or deleted.
  bool hardLinksMatter();
  ErrorKind enterDirectory(DirectoryIndex& parent, const std::string& component, DirectoryIndex*& child);
  // The index's handle, opened again from its parent by name (and checked to
  // be the same directory) when it was closed to make room; the least
  // recently used one is closed for it.
  ErrorKind handleOf(DirectoryIndex& index, int& handle);
  void makeRoomForHandle();
  void keepOpen(DirectoryIndex& index, int handle);
  ErrorKind settledEntry(DirectoryIndex& index, DirectoryEntry& entry);
  // The index a handle names; nullptr for a number no resolve handed out.
  DirectoryIndex* indexOf(DirectoryHandle directory) const;
  // The positions of the ordinary files a pattern matches in the directory.
  ErrorKind matchingEntries(DirectoryIndex& directory, std::string_view pattern, std::vector<std::uint32_t>& matches);
  ErrorKind resolve(DirectoryHandle directory, std::string_view lastPart, Resolved& resolved);
  // The program's spelling of a last part with a NUL after it, for a call
  // that takes a name where no entry of the listing gives one.
  const char* spelled(std::string_view lastPart);
  bool mustCheckWriteBits(const DirectoryIndex& directory);
  void closeEveryDirectory();
  // The descriptor behind a handle this file system handed out.
  static int descriptorOf(FileHandle handle) { return static_cast<int>(handle); }

  DriveRoots roots_;
  std::array<std::optional<ErrorKind>, 26> driveAnswers_{};
  // The program never changes its working directory, so one getcwd serves
  // every name of the run.
  std::optional<std::vector<std::string>> workingDirectory_;
  // Every directory read this run, by identity; the indexes never move,
  // and a directory's place here is its handle.
  std::vector<std::unique_ptr<DirectoryIndex>> indexes_;
  std::unordered_map<DirectoryIdentity, DirectoryIndex*, DirectoryIdentityHash> byIdentity_;
  // Where walks start, by drive letter and host components; the working
  // directory apart.
  std::unordered_map<std::string, DirectoryIndex*> baseDirectories_;
  DirectoryIndex* working_ = nullptr;
  TrustedPaths trust_;
  std::vector<DirectoryIndex*> openDirectories_;  // at most keptDirectoryHandles
  std::uint64_t useClock_ = 0;
  std::size_t directoryReads_ = 0;
  LastEntry lastEntry_;
  std::string spelling_;
  std::optional<bool> writesPastModes_;
  std::optional<bool> kernelGuardsHardLinks_;
  int lockHandle_ = -1;
};

}  // namespace dravolk
