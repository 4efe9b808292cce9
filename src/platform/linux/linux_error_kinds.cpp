#include "platform/linux/linux_error_kinds.h"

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

}  // namespace dravolk
