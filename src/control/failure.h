// Failure numbers: every failure travels as one Failure carrying its number
// and is caught only at the entry, which hands it to the trap.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/file_system.h"

namespace dravolk {

namespace failure {
inline constexpr int illegalFunctionCall = 5;
inline constexpr int overflow = 6;
inline constexpr int outOfMemory = 7;
inline constexpr int subscriptOutOfRange = 9;
inline constexpr int outOfStringSpace = 14;
inline constexpr int deviceFault = 25;
inline constexpr int badFileNameOrNumber = 52;
inline constexpr int fileNotFound = 53;
inline constexpr int badFileMode = 54;
inline constexpr int fileAlreadyOpen = 55;
inline constexpr int deviceIoError = 57;
inline constexpr int diskFull = 61;
inline constexpr int inputPastEndOfFile = 62;
inline constexpr int badFileName = 64;
inline constexpr int tooManyFiles = 67;
inline constexpr int deviceUnavailable = 68;
inline constexpr int permissionDenied = 70;
inline constexpr int diskNotReady = 71;
inline constexpr int diskMediaError = 72;
inline constexpr int pathFileAccessError = 75;
inline constexpr int pathNotFound = 76;
}  // namespace failure

struct Failure {
  std::int16_t number;
};

[[noreturn]] void raiseFailure(int number);

// The failure's name, as the numbering gives it ("Disk full"); empty for an
// unknown number.
std::string_view failureName(int number);

// What the program asked of the host when it answered an error kind.
enum class HostOperation {
  driveQuery,        // the name check's question to a drive
  openForReading,
  openForWriting,    // an existing file
  creation,          // a new file for writing
  openForUpdate,
  transfer,          // a read, write or truncation of an open file
  closing,
  search,            // a look-up, or a directory resolved to search it
  listing,           // a directory searched by pattern
  deletion,
  passLock,
};

// The one table from (operation, error kind) to the failure number: the
// disk-error table in every row, then each operation's own reading of the
// other kinds. 0: no failure, the operation's own result instead (nothing
// found); none is always 0.
int failureFor(HostOperation operation, ErrorKind kind);

// Memory kept back for the failure that ends a run, made before the pass
// starts: raising a failure gives it back first, so that the failure can
// still travel to the entry when the pass has used up every byte. False
// when not even that much could be had.
bool keepFailureReserve();
// Gives the reserve back; false when there was none left.
bool releaseFailureReserve();

}  // namespace dravolk
