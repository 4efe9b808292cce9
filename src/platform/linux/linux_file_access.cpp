// The Linux host's files: opening (never through a link, never blocking,
// never a file that is not regular), creating, reading and writing at a
// position, cutting, closing and deleting, each relative to the handle of
// its directory as linux_file_system.cpp resolved it.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/linux/linux_error_kinds.h"
#include "platform/linux/linux_file_system.h"

namespace dravolk {

namespace {

// A message or DV.$$$ is opened relative to its directory's handle and
// never through a symbolic link (ELOOP). Regular files never block, but a
// FIFO or device swapped in after the look-up must not hang the run or
// become its terminal; the kernel tells most of them apart by itself (a
// socket or an unread FIFO gives ENXIO, a directory EISDIR, a FIFO's read
// ESPIPE), so that proving a file regular costs no call of its own.
constexpr int commonOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

constexpr mode_t anyWriteBit = S_IWUSR | S_IWGRP | S_IWOTH;

// Without any write bit a file is read-only for everyone, root included.
bool isReadOnly(const struct stat& status) { return (status.st_mode & anyWriteBit) == 0; }

}  // namespace

// Root, or a process with the right to pass over file modes, may write a
// file without write bits, so its mode must be looked at after the open.
// Anyone else is refused by the kernel itself, which gives the same answer
// without the extra call. Asked once per run.
bool LinuxFileSystem::mustCheckWriteBits(const DirectoryIndex& directory) {
  if (!directory.modesEnforcedByKernel) return true;
  if (!writesPastModes_) {
    bool passes = true;
    if (geteuid() != 0) {
      __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
      if (syscall(SYS_capget, &header, data) == 0) {
        passes = (data[CAP_TO_INDEX(CAP_DAC_OVERRIDE)].effective & CAP_TO_MASK(CAP_DAC_OVERRIDE)) != 0;
      }
    }
    writesPastModes_ = passes;
  }
  return *writesPastModes_;
}

bool LinuxFileSystem::hardLinksMatter() {
  if (!kernelGuardsHardLinks_) kernelGuardsHardLinks_ = kernelProtectsHardLinks();
  return !*kernelGuardsHardLinks_;
}

ErrorKind LinuxFileSystem::openFile(DirectoryHandle within, std::string_view name, OpenAccess access,
                                    FileHandle& handle) {
  handle = FileHandle::none;
  Resolved resolved;
  if (ErrorKind kind = resolve(within, name, resolved); kind != ErrorKind::none) return kind;
  DirectoryIndex& directory = *resolved.directory;
  const bool listed = directory.state == IndexState::listed;
  if (listed) {
    if (resolved.entry == nullptr) return ErrorKind::fileNotFound;
    // Never opened at all: a FIFO could block, a device could act, a link
    // could lead anywhere.
    if (resolved.entry->type != EntryType::regular) return ErrorKind::accessDenied;
  }

  int flags = commonOpenFlags;
  switch (access) {
    case OpenAccess::read: flags |= O_RDONLY; break;
    case OpenAccess::write: flags |= O_WRONLY; break;
    case OpenAccess::readWrite: flags |= O_RDWR; break;
  }
  int parent = -1;
  if (ErrorKind kind = handleOf(directory, parent); kind != ErrorKind::none) return kind;
  int descriptor;
  do {
    descriptor = openat(parent, resolved.name, flags);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return kindForNameError(errno, parent);

  // One fstat, where it is made anyway for the write bits, also proves the
  // file regular before a byte is written; a directory that cannot be
  // listed told nothing of its names, so there it is always made. Without
  // it the kernel has refused a link, a socket and a directory already, a
  // FIFO fails the header's read; a device node is left, which only root
  // can make, and whose run makes the fstat.
  const bool writeBitsMatter = access != OpenAccess::read && mustCheckWriteBits(directory);
  // Where the kernel lets anyone link anyone's file, a second name may be
  // someone else's link to a file of the runner's: it is never written.
  const bool linksMatter = access != OpenAccess::read && hardLinksMatter();
  if (writeBitsMatter || linksMatter || !listed) {
    struct stat status {};
    ErrorKind refusal = ErrorKind::none;
    if (fstat(descriptor, &status) != 0) {
      refusal = errorKindForErrno(errno);
    } else if (!S_ISREG(status.st_mode)) {
      refusal = ErrorKind::accessDenied;
    } else if (writeBitsMatter && isReadOnly(status)) {
      refusal = ErrorKind::accessDenied;
    } else if (linksMatter && status.st_nlink > 1) {
      refusal = ErrorKind::accessDenied;
    }
    if (refusal != ErrorKind::none) {
      close(descriptor);
      return refusal;
    }
  }
  handle = static_cast<FileHandle>(descriptor);
  return ErrorKind::none;
}

ErrorKind LinuxFileSystem::createFile(DirectoryHandle in, std::string_view name, FileHandle& handle) {
  handle = FileHandle::none;
  DirectoryIndex* const index = indexOf(in);
  if (index == nullptr) return ErrorKind::pathNotFound;
  DirectoryIndex& directory = *index;
  const char* const spelling = spelled(name);
  int within = -1;
  if (ErrorKind kind = handleOf(directory, within); kind != ErrorKind::none) return kind;

  int descriptor;
  do {
    // 0666 is narrowed by the umask, as for any new file of the user's.
    descriptor = openat(within, spelling, O_WRONLY | O_CREAT | O_EXCL | commonOpenFlags, 0666);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return kindForNameError(errno, within, HostCall::create);

  if (directory.state == IndexState::listed) {
    lastEntry_.valid = false;
    addRegularEntry(directory, name);
  }
  handle = static_cast<FileHandle>(descriptor);
  return ErrorKind::none;
}

ErrorKind LinuxFileSystem::readAt(FileHandle handle, std::uint64_t offset, void* buffer, std::size_t size,
                                  std::size_t& got) {
  got = 0;
  auto* bytes = static_cast<char*>(buffer);
  while (got < size) {
    const ssize_t count = pread(descriptorOf(handle), bytes + got, size - got, static_cast<off_t>(offset + got));
    if (count < 0) {
      if (errno == EINTR) continue;
      return errorKindForErrno(errno);  // EISDIR and ESPIPE: no regular file after all
    }
    if (count == 0) break;  // the file ended
    got += static_cast<std::size_t>(count);
  }
  return ErrorKind::none;
}

ErrorKind LinuxFileSystem::writeAt(FileHandle handle, std::uint64_t offset, const void* data, std::size_t size,
                                   std::size_t& put) {
  put = 0;
  const auto* bytes = static_cast<const char*>(data);
  while (put < size) {
    const ssize_t count = pwrite(descriptorOf(handle), bytes + put, size - put, static_cast<off_t>(offset + put));
    if (count < 0) {
      if (errno == EINTR) continue;
      return errorKindForErrno(errno);  // ENOSPC and EDQUOT read as a full disk
    }
    if (count == 0) return ErrorKind::diskFull;
    put += static_cast<std::size_t>(count);
  }
  return ErrorKind::none;
}

ErrorKind LinuxFileSystem::truncateFile(FileHandle handle, std::uint64_t size) {
  while (ftruncate(descriptorOf(handle), static_cast<off_t>(size)) != 0) {
    // Only a regular file can be cut: DV.$$$ is cut before its first byte is
    // written, so a FIFO or device opened in its place is refused here.
    if (errno == EINVAL) return ErrorKind::accessDenied;
    if (errno != EINTR) return errorKindForErrno(errno);
  }
  return ErrorKind::none;
}

ErrorKind LinuxFileSystem::closeFile(FileHandle handle) {
  // On Linux the handle is gone even when close reports EINTR: never retry.
  if (close(descriptorOf(handle)) != 0 && errno != EINTR) return errorKindForErrno(errno);
  return ErrorKind::none;
}

ErrorKind LinuxFileSystem::deleteFile(DirectoryHandle handle, std::string_view name) {
  Resolved resolved;
  if (ErrorKind kind = resolve(handle, name, resolved); kind != ErrorKind::none) return kind;
  DirectoryIndex& directory = *resolved.directory;
  if (directory.state == IndexState::listed &&
      (resolved.entry == nullptr || resolved.entry->type != EntryType::regular)) {
    return ErrorKind::fileNotFound;  // directories, devices and links are no files to delete
  }

  // Deleting asks nothing of the file's own mode, so it is looked at here,
  // at the name itself: what was a file at the look-up and is now anything
  // else was swapped in since, and is left alone.
  int within = -1;
  if (ErrorKind kind = handleOf(directory, within); kind != ErrorKind::none) return kind;
  const char* path = resolved.name;
  struct stat status {};
  if (fstatat(within, path, &status, AT_SYMLINK_NOFOLLOW) != 0) return kindForNameError(errno, within);
  if (!S_ISREG(status.st_mode) || isReadOnly(status)) return ErrorKind::accessDenied;
  if (status.st_nlink > 1 && hardLinksMatter()) return ErrorKind::accessDenied;
  if (unlinkat(within, path, 0) != 0) return kindForNameError(errno, within);

  if (resolved.entry != nullptr) {
    lastEntry_.valid = false;
    markEntryGone(*resolved.entry);
  }
  return ErrorKind::none;
}

}  // namespace dravolk
