#include "control/files.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "control/failure.h"
#include "control/name_check.h"
#include "control/run_context.h"

namespace dravolk {

namespace {

constexpr std::size_t largestReadAhead = 1024 * 1024;

OpenFileRecord* recordOf(Run& run, FileNumber file) {
  std::vector<OpenFileRecord>& openFiles = run.openFiles;
  if (file < 1 || static_cast<std::size_t>(file) > openFiles.size()) return nullptr;
  OpenFileRecord& record = openFiles[static_cast<std::size_t>(file) - 1];
  return record.inUse ? &record : nullptr;
}

OpenFileRecord& openRecordOf(Run& run, FileNumber file) {
  OpenFileRecord* record = recordOf(run, file);
  if (record == nullptr) raiseFailure(failure::badFileNameOrNumber);
  return *record;
}

// Leaves the slot as a fresh record for the next file: one message after
// another opens and closes in it. A large read-ahead is let go.
void releaseRecord(OpenFileRecord& record) {
  if (record.inputRoom > 4096 || record.output.capacity() > 4096) {
    record = OpenFileRecord{};
    return;
  }
  record.inUse = false;
  record.handle = FileHandle::none;
  record.mode = OpenMode::reading;
  record.output.clear();
  record.outputOffset = 0;
  record.cut = false;
  record.inputSize = 0;
  record.inputPosition = 0;
  record.inputOffset = 0;
  record.nextReadSize = 0;
}

FileNumber registerFile(Run& run, FileHandle handle, OpenMode mode) {
  // The lowest free number, as DOS hands them out; a pass mostly holds one
  // or two files, so the search is short.
  std::vector<OpenFileRecord>& openFiles = run.openFiles;
  std::size_t slot = 0;
  while (slot < openFiles.size() && openFiles[slot].inUse) ++slot;
  if (slot == openFiles.size()) openFiles.emplace_back();
  OpenFileRecord& record = openFiles[slot];
  record.inUse = true;
  record.handle = handle;
  record.mode = mode;
  return static_cast<FileNumber>(slot) + 1;
}

bool isRefusal(ErrorKind kind) {
  return kind == ErrorKind::accessDenied || kind == ErrorKind::sharingViolation;
}

// What every open mode reads alike: disk errors, a missing directory, no
// free handle.
int commonOpenFailure(ErrorKind kind) {
  if (isDiskError(kind) || kind == ErrorKind::untrusted) return failureForKind(kind);
  if (kind == ErrorKind::pathNotFound) return failure::pathNotFound;
  if (kind == ErrorKind::noFreeHandle) return failure::tooManyFiles;
  return 0;
}

int refusalFailure(ErrorKind kind) {
  return kind == ErrorKind::sharingViolation ? failure::permissionDenied
                                             : failure::pathFileAccessError;
}

int readingFailure(ErrorKind kind) {
  if (const int common = commonOpenFailure(kind)) return common;
  if (isRefusal(kind)) return refusalFailure(kind);
  return failure::fileNotFound;
}

int writingFailure(ErrorKind kind) {
  if (const int common = commonOpenFailure(kind)) return common;
  if (isRefusal(kind)) return refusalFailure(kind);
  return failure::tooManyFiles;
}

int creationFailure(ErrorKind kind) {
  if (const int common = commonOpenFailure(kind)) return common;
  if (kind == ErrorKind::accessDenied) return failure::pathFileAccessError;
  if (kind == ErrorKind::sharingViolation) return failure::permissionDenied;
  if (kind == ErrorKind::fileNotFound) return failure::fileNotFound;
  return failure::tooManyFiles;
}

int updateFailure(ErrorKind kind) {
  if (const int common = commonOpenFailure(kind)) return common;
  if (isRefusal(kind)) return refusalFailure(kind);
  return failure::pathFileAccessError;
}

// A read or write of data that the system refuses or cannot complete.
int transferFailure(ErrorKind kind) {
  if (isDiskError(kind)) return failureForKind(kind);
  if (kind == ErrorKind::diskFull) return failure::diskFull;
  if (kind == ErrorKind::sharingViolation) return failure::permissionDenied;
  return failure::pathFileAccessError;
}

const DosName& checkFileName(Run& run, std::string_view name) {
  const DosName& checked = checkOperationName(run, name);
  if (hasWildcard(run, checked)) raiseFailure(failure::badFileName);
  return checked;
}

// Writes out the first `count` bytes of the output buffer; the old
// contents go first. Returns the failure number instead of raising it, so
// that endProgram can use it too. What could not be written stays buffered.
int writeOutBytes(Run& run, OpenFileRecord& record, std::size_t count) {
  FileSystem& fileSystem = run.fileSystem;
  if (!record.cut) {
    if (const ErrorKind kind = fileSystem.truncateFile(record.handle, 0); kind != ErrorKind::none) {
      return transferFailure(kind);
    }
    record.cut = true;
  }
  if (count == 0) return 0;
  std::size_t put = 0;
  const ErrorKind kind = fileSystem.writeAt(record.handle, record.outputOffset, record.output.data(), count, put);
  put = std::min(put, count);
  record.outputOffset += put;
  const bool shortWrite = put < count;
  record.output.erase(0, put);
  if (kind != ErrorKind::none) return transferFailure(kind);
  if (shortWrite) return failure::diskFull;
  return 0;
}

int writeOutBuffer(Run& run, OpenFileRecord& record) { return writeOutBytes(run, record, record.output.size()); }

// Closes the file; returns the first failure number, 0 if none. The file
// stays open when its buffer could not be written out.
int closeRecord(Run& run, OpenFileRecord& record) {
  if (record.mode == OpenMode::writing) {
    if (const int failed = writeOutBuffer(run, record)) return failed;
  }
  const ErrorKind kind = run.fileSystem.closeFile(record.handle);
  releaseRecord(record);
  return kind == ErrorKind::none ? 0 : failureForKind(kind);
}

}  // namespace

FileNumber openFileChecked(Run& run, std::string_view name, OpenMode mode) {
  const DosName& checked = checkFileName(run, name);
  FileSystem& fileSystem = run.fileSystem;
  DirectoryHandle directory = 0;
  // A directory that cannot be resolved fails each mode as its open would.
  const ErrorKind resolved = resolveNameDirectory(run, checked, directory);
  const std::string_view last = resolved == ErrorKind::none ? std::string_view(checked.components.back()) : "";
  FileHandle handle = FileHandle::none;
  switch (mode) {
    case OpenMode::reading:
      if (resolved != ErrorKind::none) raiseFailure(readingFailure(resolved));
      if (const ErrorKind kind = fileSystem.openFile(directory, last, OpenAccess::read, handle);
          kind != ErrorKind::none) {
        raiseFailure(readingFailure(kind));
      }
      break;
    case OpenMode::writing:
      if (resolved != ErrorKind::none) raiseFailure(writingFailure(resolved));
      if (const ErrorKind kind = fileSystem.openFile(directory, last, OpenAccess::write, handle);
          kind == ErrorKind::fileNotFound) {
        if (const ErrorKind created = fileSystem.createFile(directory, last, handle);
            created != ErrorKind::none) {
          raiseFailure(creationFailure(created));
        }
      } else if (kind != ErrorKind::none) {
        raiseFailure(writingFailure(kind));
      }
      break;
    case OpenMode::update: {
      if (resolved != ErrorKind::none) raiseFailure(updateFailure(resolved));
      // A file that refuses reading and writing is tried for writing only,
      // then for reading only: a read-only file opens, its write-back fails.
      ErrorKind kind = fileSystem.openFile(directory, last, OpenAccess::readWrite, handle);
      if (isRefusal(kind)) kind = fileSystem.openFile(directory, last, OpenAccess::write, handle);
      if (isRefusal(kind)) kind = fileSystem.openFile(directory, last, OpenAccess::read, handle);
      if (kind != ErrorKind::none) raiseFailure(updateFailure(kind));
      break;
    }
  }
  return registerFile(run, handle, mode);
}

bool openForReadingIfPresent(Run& run, std::string_view name, FileNumber& file) {
  const DosName& checked = checkFileName(run, name);
  DirectoryHandle directory = 0;
  if (const ErrorKind resolved = resolveNameDirectory(run, checked, directory); resolved != ErrorKind::none) {
    raiseFailure(readingFailure(resolved));
  }
  FileHandle handle = FileHandle::none;
  const ErrorKind kind = run.fileSystem.openFile(directory, checked.components.back(), OpenAccess::read, handle);
  if (kind == ErrorKind::fileNotFound) return false;
  if (kind != ErrorKind::none) raiseFailure(readingFailure(kind));
  file = registerFile(run, handle, OpenMode::reading);
  return true;
}

void readRecord(Run& run, FileNumber file, std::uint64_t offset, void* buffer, std::size_t size) {
  OpenFileRecord& record = openRecordOf(run, file);
  std::size_t got = 0;
  const ErrorKind kind = run.fileSystem.readAt(record.handle, offset, buffer, size, got);
  if (kind != ErrorKind::none) raiseFailure(transferFailure(kind));
  if (got < size) std::memset(static_cast<unsigned char*>(buffer) + got, 0, size - got);
}

void writeRecord(Run& run, FileNumber file, std::uint64_t offset, const void* data, std::size_t size) {
  OpenFileRecord& record = openRecordOf(run, file);
  std::size_t put = 0;
  const ErrorKind kind = run.fileSystem.writeAt(record.handle, offset, data, size, put);
  if (kind != ErrorKind::none) raiseFailure(transferFailure(kind));
  if (put < size) raiseFailure(failure::diskFull);
}

void writeFileLine(Run& run, FileNumber file, std::string_view text) {
  OpenFileRecord& record = openRecordOf(run, file);
  if (record.mode != OpenMode::writing) raiseFailure(failure::badFileMode);
  const auto append = [&record, &run](std::string_view bytes) {
    while (!bytes.empty()) {
      const std::size_t room = outputBufferSize - record.output.size();
      const std::size_t taken = std::min(room, bytes.size());
      record.output.append(bytes.substr(0, taken));
      bytes.remove_prefix(taken);
      if (record.output.size() >= outputBufferSize) {
        if (const int failed = writeOutBuffer(run, record)) raiseFailure(failed);
      }
    }
  };
  append(text);
  append("\r\n");
}

void writeFileLines(Run& run, FileNumber file, const std::vector<std::string>& texts) {
  OpenFileRecord& record = openRecordOf(run, file);
  if (record.mode != OpenMode::writing) raiseFailure(failure::badFileMode);
  std::size_t total = record.output.size();
  for (const std::string& text : texts) total += text.size() + 2;
  record.output.reserve(total);
  for (const std::string& text : texts) {
    record.output.append(text);
    record.output.append("\r\n");
  }
  // Every buffer-full that writeFileLine would have written out one by one.
  const std::size_t full = record.output.size() / outputBufferSize * outputBufferSize;
  if (full != 0) {
    if (const int failed = writeOutBytes(run, record, full)) raiseFailure(failed);
  }
}

namespace {

// Reads the next block ahead; -1 at the end of the file. Kept apart from
// the byte functions, whose buffered path runs for every byte of a list.
[[gnu::noinline]] int refillInput(Run& run, OpenFileRecord& record) {
  const std::size_t firstReadAhead = run.firstReadAhead;
  const std::size_t size = record.nextReadSize != 0 ? record.nextReadSize : firstReadAhead;
  record.nextReadSize = std::max(firstReadAhead, std::min(size * 2, largestReadAhead));
  // What was read before is all taken: a larger block need not keep it.
  if (record.inputRoom < size) {
    record.input.reset();
    record.inputRoom = 0;
    record.input.reset(new char[size]);
    record.inputRoom = size;
  }
  record.inputSize = 0;
  record.inputPosition = 0;
  std::size_t got = 0;
  const ErrorKind kind = run.fileSystem.readAt(record.handle, record.inputOffset, record.input.get(), size, got);
  if (kind != ErrorKind::none) raiseFailure(transferFailure(kind));
  got = std::min(got, size);
  record.inputSize = got;
  record.inputOffset += got;
  if (got == 0) return -1;
  return static_cast<unsigned char>(record.input[0]);
}

}  // namespace

int peekByte(Run& run, FileNumber file) {
  OpenFileRecord& record = openRecordOf(run, file);
  if (record.inputPosition < record.inputSize) {
    return static_cast<unsigned char>(record.input[record.inputPosition]);
  }
  return refillInput(run, record);
}

int readByte(Run& run, FileNumber file) {
  OpenFileRecord& record = openRecordOf(run, file);
  if (record.inputPosition < record.inputSize) {
    return static_cast<unsigned char>(record.input[record.inputPosition++]);
  }
  const int byte = refillInput(run, record);
  if (byte >= 0) ++record.inputPosition;
  return byte;
}

std::string_view peekBytes(Run& run, FileNumber file) {
  OpenFileRecord& record = openRecordOf(run, file);
  if (record.inputPosition >= record.inputSize && refillInput(run, record) < 0) return {};
  return {record.input.get() + record.inputPosition, record.inputSize - record.inputPosition};
}

void skipBytes(Run& run, FileNumber file, std::size_t count) {
  OpenFileRecord& record = openRecordOf(run, file);
  record.inputPosition = std::min(record.inputSize, record.inputPosition + count);
}

void closeFileChecked(Run& run, FileNumber file) {
  OpenFileRecord* record = recordOf(run, file);
  if (record == nullptr) return;
  if (const int failed = closeRecord(run, *record)) raiseFailure(failed);
}

int closeAllFiles(Run& run) {
  std::vector<OpenFileRecord>& openFiles = run.openFiles;
  int first = 0;
  for (OpenFileRecord& record : openFiles) {
    if (!record.inUse) continue;
    int failed = closeRecord(run, record);
    if (record.inUse) {
      // Its buffer could not be written out; the file is closed all the same.
      run.fileSystem.closeFile(record.handle);
      releaseRecord(record);
    }
    if (first == 0) first = failed;
  }
  openFiles.clear();
  return first;
}

std::size_t openFileCount(Run& run) {
  const std::vector<OpenFileRecord>& openFiles = run.openFiles;
  return static_cast<std::size_t>(std::count_if(openFiles.begin(), openFiles.end(),
                                                [](const OpenFileRecord& record) { return record.inUse; }));
}

// A directory search finds nothing rather than fail, except where the
// system could not search at all: a disk error, or no handle left to read
// the directory with (a file that is there must never pass for missing); or
// where it must not, in a directory another user could change.
void raiseIfSearchFailed(ErrorKind kind) {
  if (isDiskError(kind) || kind == ErrorKind::noFreeHandle || kind == ErrorKind::untrusted) {
    raiseFailure(failureForKind(kind));
  }
}

// A listing fails besides where the directory could be entered but not
// read: an empty listing would pass its files for none.
void raiseIfListingFailed(ErrorKind kind) {
  raiseIfSearchFailed(kind);
  if (kind == ErrorKind::accessDenied) raiseFailure(failureForKind(kind));
}

// The directory to search: false, with nothing to find, where it is missing.
bool searchedDirectory(Run& run, const DosName& checked, DirectoryHandle& directory) {
  const ErrorKind kind = resolveNameDirectory(run, checked, directory);
  raiseIfSearchFailed(kind);
  return kind == ErrorKind::none;
}

bool lookUpOrdinaryFile(Run& run, std::string_view name) {
  const DosName& checked = checkOperationName(run, name);
  FileSystem& fileSystem = run.fileSystem;
  DirectoryHandle directory = 0;
  if (!searchedDirectory(run, checked, directory)) return false;
  const std::string& last = checked.components.back();
  if (hasWildcard(run, checked)) {
    // A pattern exists when it matches; opening or deleting it is refused.
    std::string names;
    const ErrorKind kind = fileSystem.findFileNames(directory, last, names);
    raiseIfListingFailed(kind);
    return !names.empty();
  }
  bool found = false;
  const ErrorKind kind = fileSystem.lookUpFile(directory, last, found);
  raiseIfSearchFailed(kind);
  return kind == ErrorKind::none && found;
}

void deleteFileChecked(Run& run, std::string_view name) {
  // One name deletes one file: a pattern read from a list must never
  // delete every file it matches.
  const DosName& checked = checkFileName(run, name);
  FileSystem& fileSystem = run.fileSystem;
  DirectoryHandle directory = 0;
  if (!searchedDirectory(run, checked, directory)) raiseFailure(failure::fileNotFound);
  const std::string& last = checked.components.back();
  bool found = false;
  const ErrorKind lookUp = fileSystem.lookUpFile(directory, last, found);
  raiseIfSearchFailed(lookUp);
  if (lookUp != ErrorKind::none || !found) raiseFailure(failure::fileNotFound);
  const ErrorKind kind = fileSystem.deleteFile(directory, last);
  if (kind == ErrorKind::none) return;
  if (isDiskError(kind) || kind == ErrorKind::sharingViolation) raiseFailure(failureForKind(kind));
  if (kind == ErrorKind::accessDenied || kind == ErrorKind::untrusted) raiseFailure(failure::pathFileAccessError);
  // Found by the look-up, its directory gone since: the path is missing.
  raiseFailure(kind == ErrorKind::pathNotFound ? failure::pathNotFound : failure::fileNotFound);
}

std::string_view findFirstMatchView(Run& run, std::string_view pattern) {
  const DosName& checked = checkOperationName(run, pattern);
  Listing& listing = run.listing;
  listing = Listing{};
  DirectoryHandle directory = 0;
  if (searchedDirectory(run, checked, directory)) {
    const ErrorKind kind = run.fileSystem.findFileNames(directory, checked.components.back(), listing.names);
    raiseIfListingFailed(kind);
    if (kind != ErrorKind::none) listing.names.clear();
  }
  return findNextMatchView(run);
}

std::string_view findNextMatchView(Run& run) {
  Listing& listing = run.listing;
  if (listing.next < listing.names.size()) {
    const std::size_t end = listing.names.find('\0', listing.next);
    const std::string_view name = std::string_view(listing.names).substr(listing.next, end - listing.next);
    listing.next = end + 1;
    return name;
  }
  // The scan holds what it needs by now; the names would only take room.
  if (listing.names.capacity() != 0) listing = Listing{};
  return {};
}

std::string findFirstMatch(Run& run, std::string_view pattern) { return std::string(findFirstMatchView(run, pattern)); }

std::string findNextMatch(Run& run) { return std::string(findNextMatchView(run)); }

}  // namespace dravolk
