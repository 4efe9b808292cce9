/*
 * Raises failures as exceptions, and translates host error kinds into failure numbers and numbers
 * into names. A block of heap is held back and freed just before the throw. Its pointer is shared
 * by the whole process, and null means that nothing is held, so the block must be obtained while
 * memory is still plentiful.
 */
#include "control/failure.h"

#include <cstdlib>
#include <utility>

namespace dravolk {

namespace {

// Enough for the exception that carries the failure and for what the
// trap's way to the end of the process may still ask of the heap.
constexpr std::size_t failureReserveSize = 16 * 1024;
void* failureReserve = nullptr;

}  // namespace

// A repeated call keeps the block already held; after a release it allocates a new one.
bool keepFailureReserve() {
  if (failureReserve == nullptr) failureReserve = std::malloc(failureReserveSize);
  return failureReserve != nullptr;
}

bool releaseFailureReserve() {
  if (failureReserve == nullptr) return false;
  std::free(failureReserve);
  // Without this reset a second release would free the same block twice.
  failureReserve = nullptr;
  return true;
}

// The throw goes ahead even when the reserve was already spent, so the release result is ignored.
void raiseFailure(int number) {
  releaseFailureReserve();
  throw Failure{static_cast<std::int16_t>(number)};
}

// The views point at string literals, so a name needs no heap and outlives the call.
std::string_view failureName(int number) {
  static constexpr std::pair<int, std::string_view> names[] = {
      {5, "Illegal function call"},
      {6, "Overflow"},
      {7, "Out of memory"},
      {9, "Subscript out of range"},
      {10, "Duplicate definition"},
      {14, "Out of string space"},
      {16, "String formula too complex"},
      {25, "Device fault"},
      {52, "Bad file name or number"},
      {53, "File not found"},
      {54, "Bad file mode"},
      {55, "File already open"},
      {57, "Device I/O error"},
      {59, "Bad record length"},
      {61, "Disk full"},
      {62, "Input past end of file"},
      {63, "Bad record number"},
      {64, "Bad file name"},
      {67, "Too many files"},
      {68, "Device unavailable"},
      {70, "Permission denied"},
      {71, "Disk not ready"},
      {72, "Disk-media error"},
      {75, "Path/File access error"},
      {76, "Path not found"},
  };
  for (const auto& [known, name] : names) {
    if (known == number) return name;
  }
  return {};
}

// Kinds can share a number, so the mapping cannot be reversed: accessDenied and untrusted both
// give 75. Zero stands for no failure.
int failureForKind(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::none: return 0;
    case ErrorKind::pathNotFound: return failure::pathNotFound;
    case ErrorKind::fileNotFound: return failure::fileNotFound;
    case ErrorKind::accessDenied: return failure::pathFileAccessError;
    case ErrorKind::untrusted: return failure::pathFileAccessError;
    case ErrorKind::sharingViolation: return failure::permissionDenied;
    case ErrorKind::writeProtected: return failure::permissionDenied;
    case ErrorKind::noFreeHandle: return failure::tooManyFiles;
    case ErrorKind::noDirectoryEntry: return failure::tooManyFiles;
    case ErrorKind::diskFull: return failure::diskFull;
    case ErrorKind::driveNotReady: return failure::diskNotReady;
    case ErrorKind::unknownUnit: return failure::deviceUnavailable;
    case ErrorKind::unknownMedia: return failure::diskMediaError;
    case ErrorKind::writeFault: return failure::deviceFault;
    case ErrorKind::otherIo: return failure::deviceIoError;
    case ErrorKind::outOfMemory: return failure::outOfMemory;
  }
  // Reached only by a value outside the cases above, which then counts as a device I/O error.
  return failure::deviceIoError;
}

// diskFull is not among these kinds, so transferFailure tests for it separately after this check.
bool isDiskError(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::writeProtected:
    case ErrorKind::sharingViolation:
    case ErrorKind::unknownUnit:
    case ErrorKind::driveNotReady:
    case ErrorKind::unknownMedia:
    case ErrorKind::writeFault:
    case ErrorKind::otherIo:
    case ErrorKind::outOfMemory:
      return true;
    default:
      return false;
  }
}

}  // namespace dravolk
