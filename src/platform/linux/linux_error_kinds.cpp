// The one table from the kernel's errno values to the seam's error kinds.
#include "platform/linux/linux_error_kinds.h"

#include <sys/stat.h>

#include <cerrno>

namespace dravolk {

ErrorKind errorKindForErrno(int errorNumber, HostCall call, bool directoryExists) {
  switch (errorNumber) {
    case 0:
      return ErrorKind::none;
    case ENOENT:
      return directoryExists ? ErrorKind::fileNotFound : ErrorKind::pathNotFound;
    case ENOTDIR:
      return ErrorKind::pathNotFound;
    case EISDIR:  // a directory opened or read where a file is expected
    case ENXIO:   // a socket, or a FIFO that nobody reads, opened
    case ESPIPE:  // a FIFO or a terminal read at a position
    case EACCES:
    case EPERM:
    case ELOOP:   // a symbolic link where no link may be followed
    case EEXIST:  // a new file whose name is taken
    case EBADF:   // a handle used against the way it was opened
      return ErrorKind::accessDenied;
    case EROFS:
      return ErrorKind::writeProtected;
    case EMFILE:
    case ENFILE:
      return ErrorKind::noFreeHandle;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:  // past the file-size limit: a full disk to this program
      return call == HostCall::create ? ErrorKind::noDirectoryEntry : ErrorKind::diskFull;
    case ENOMEM:
      return ErrorKind::outOfMemory;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case ETXTBSY:
    case EBUSY:
      return ErrorKind::sharingViolation;
    case EIO:
    default:
      return ErrorKind::otherIo;
  }
}

ErrorKind kindForNameError(int error, int directory, HostCall call) {
  bool directoryExists = true;
  if (error == ENOENT) {
    struct stat status {};
    directoryExists = fstat(directory, &status) == 0 && status.st_nlink > 0;
  }
  return errorKindForErrno(error, call, directoryExists);
}

}  // namespace dravolk
