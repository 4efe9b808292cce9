#include "control/failure.h"

#include <cstddef>
#include <cstdlib>
#include <iterator>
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

namespace {

constexpr std::size_t kindCount = static_cast<std::size_t>(ErrorKind::untrusted) + 1;
static_assert(kindCount == 16, "a new error kind needs its column in every row below");

struct FailureRow {
  HostOperation operation;
  int numbers[kindCount];
};

// The columns are the error kinds in their order in file_system.h. The
// disk errors (sharing and write protection 70, drive not ready 71,
// unknown unit 68, unknown media 72, write fault 25, any other 57, no
// memory 7) read alike in every row; the rest is each operation's own.
constexpr FailureRow failureRows[] = {
    //                            none path file access share wprot handle entry full ready unit media wfault io mem untrusted
    {HostOperation::driveQuery,     {0, 76, 53, 75, 70, 70, 67, 67, 61, 71, 68, 72, 25, 57, 7, 75}},
    // A missing file, and every refusal but access denied, is 53.
    {HostOperation::openForReading, {0, 76, 53, 75, 70, 70, 67, 53, 53, 71, 68, 72, 25, 57, 7, 75}},
    // Any refusal but access denied is 67.
    {HostOperation::openForWriting, {0, 76, 67, 75, 70, 70, 67, 67, 67, 71, 68, 72, 25, 57, 7, 75}},
    // No directory entry and every other refusal is 67, a name not found 53.
    {HostOperation::creation,       {0, 76, 53, 75, 70, 70, 67, 67, 67, 71, 68, 72, 25, 57, 7, 75}},
    // Used on files that exist: any other refusal is 75.
    {HostOperation::openForUpdate,  {0, 76, 75, 75, 70, 70, 67, 75, 75, 71, 68, 72, 25, 57, 7, 75}},
    // A full disk is 61, any other refusal 75.
    {HostOperation::transfer,       {0, 75, 75, 75, 70, 70, 75, 75, 61, 71, 68, 72, 25, 57, 7, 75}},
    {HostOperation::closing,        {0, 76, 53, 75, 70, 70, 67, 67, 61, 71, 68, 72, 25, 57, 7, 75}},
    // Nothing found, except where the system could not search at all (a
    // file that is there must never pass for missing) or must not.
    {HostOperation::search,         {0,  0,  0,  0, 70, 70, 67,  0,  0, 71, 68, 72, 25, 57, 7, 75}},
    // Besides, a directory entered but not read is refused: an empty
    // listing would pass its files for none.
    {HostOperation::listing,        {0,  0,  0, 75, 70, 70, 67,  0,  0, 71, 68, 72, 25, 57, 7, 75}},
    // Refused (a read-only file) is 75, a directory gone since the look-up
    // 76, any other failure 53.
    {HostOperation::deletion,       {0, 76, 53, 75, 70, 70, 53, 53, 53, 71, 68, 72, 25, 57, 7, 75}},
    {HostOperation::passLock,       {0, 76, 53, 75, 70, 70, 67, 67, 61, 71, 68, 72, 25, 57, 7, 75}},
};

constexpr bool rowsInOrder() {
  for (std::size_t i = 0; i < std::size(failureRows); ++i) {
    if (static_cast<std::size_t>(failureRows[i].operation) != i) return false;
  }
  return std::size(failureRows) == static_cast<std::size_t>(HostOperation::passLock) + 1;
}
static_assert(rowsInOrder(), "one row per operation, in the order of HostOperation");

}  // namespace

int failureFor(HostOperation operation, ErrorKind kind) {
  return failureRows[static_cast<std::size_t>(operation)].numbers[static_cast<std::size_t>(kind)];
}

}  // namespace dravolk
