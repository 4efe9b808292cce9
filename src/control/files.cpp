#include "control/files.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>

#include "control/failure.h"
#include "control/name_check.h"
#include "control/run_context.h"

namespace dravolk {

namespace {

constexpr std::size_t largestReadAhead = 1024 * 1024;

// A handle the host gave out, closed when it goes unless closed before: an
// open that succeeds and then cannot be registered lets its handle go.
class HostFile {
 public:
  HostFile() = default;
  HostFile(FileSystem& fileSystem, FileHandle handle) : fileSystem_(&fileSystem), handle_(handle) {}
  HostFile(HostFile&& other) noexcept
      : fileSystem_(std::exchange(other.fileSystem_, nullptr)), handle_(other.handle_) {}
  HostFile& operator=(HostFile&& other) noexcept {
    if (this != &other) {
      close();
      fileSystem_ = std::exchange(other.fileSystem_, nullptr);
      handle_ = other.handle_;
    }
    return *this;
  }
  ~HostFile() { close(); }

  bool isOpen() const { return fileSystem_ != nullptr; }
  FileHandle handle() const { return handle_; }
  // What the host answered; none for a handle already closed.
  ErrorKind close() {
    if (fileSystem_ == nullptr) return ErrorKind::none;
    return std::exchange(fileSystem_, nullptr)->closeFile(handle_);
  }

 private:
  FileSystem* fileSystem_ = nullptr;
  FileHandle handle_ = FileHandle::none;
};

}  // namespace

struct OpenFileRecord {
  HostFile file;  // not open: a free slot
  std::uint32_t open = 0;  // which open of the run, for OpenedFile
  OpenMode mode = OpenMode::reading;
  // Writing: bytes not yet written out, where they go, and whether the old
  // contents have been cut yet.
  std::string output;
  std::uint64_t outputOffset = 0;
  bool cut = false;
  // Reading: bytes read ahead, in a block never cleared first, so that only
  // what the system puts into it is touched; and where the next read starts.
  std::unique_ptr<char[]> input;
  std::size_t inputRoom = 0;  // the block's size
  std::size_t inputSize = 0;  // the bytes read into it
  std::size_t inputPosition = 0;
  std::uint64_t inputOffset = 0;
  std::size_t nextReadSize = 0;  // 0: the first block not read yet
};

Files::Files(std::size_t firstReadAhead) : firstReadAhead_(firstReadAhead) {}

Files::~Files() = default;

// The operations' way into the state of Files.
struct FilesAccess {
  static OpenFileRecord* recordOf(Run& run, FileNumber file) {
    std::vector<OpenFileRecord>& records = run.files.records_;
    if (file < 1 || static_cast<std::size_t>(file) > records.size()) return nullptr;
    OpenFileRecord& record = records[static_cast<std::size_t>(file) - 1];
    return record.file.isOpen() ? &record : nullptr;
  }

  static FileNumber registerFile(Run& run, HostFile file, OpenMode mode) {
    // The lowest free number, as DOS hands them out; a pass mostly holds one
    // or two files, so the search is short.
    Files& files = run.files;
    std::vector<OpenFileRecord>& records = files.records_;
    std::size_t slot = 0;
    while (slot < records.size() && records[slot].file.isOpen()) ++slot;
    if (slot == records.size()) records.emplace_back();
    OpenFileRecord& record = records[slot];
    record.file = std::move(file);
    record.open = ++files.opens_;
    record.mode = mode;
    return static_cast<FileNumber>(slot) + 1;
  }

  static std::vector<OpenFileRecord>& records(Run& run) { return run.files.records_; }
  static std::size_t firstReadAhead(Run& run) { return run.files.firstReadAhead_; }

  // The directory of a checked name, resolved once for the names after it
  // in the same directory. What the file system answered, untouched.
  static ErrorKind resolveDirectory(Run& run, const CheckedName& name, DirectoryHandle& directory) {
    Files& files = run.files;
    if (files.directoryHeld_ && files.directoryKey_ == name.directoryKey) {
      directory = files.directory_;
      return ErrorKind::none;
    }
    const ErrorKind kind = run.fileSystem.resolveDirectory(name.completed, directory);
    if (kind == ErrorKind::none) {
      files.directoryKey_.assign(name.directoryKey);
      files.directory_ = directory;
      files.directoryHeld_ = true;
    }
    return kind;
  }

  static std::string& listedNames(Run& run) { return run.files.listedNames_; }
  static std::size_t& nextListed(Run& run) { return run.files.nextListed_; }
};

namespace {

OpenFileRecord* recordOf(Run& run, FileNumber file) { return FilesAccess::recordOf(run, file); }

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
  record.file = HostFile();
  record.mode = OpenMode::reading;
  record.output.clear();
  record.outputOffset = 0;
  record.cut = false;
  record.inputSize = 0;
  record.inputPosition = 0;
  record.inputOffset = 0;
  record.nextReadSize = 0;
}

bool isRefusal(ErrorKind kind) {
  return kind == ErrorKind::accessDenied || kind == ErrorKind::sharingViolation;
}

int transferFailure(ErrorKind kind) { return failureFor(HostOperation::transfer, kind); }

CheckedName checkNameOf(Run& run, std::string_view name) { return run.names.check(run.fileSystem, name); }

CheckedName checkFileName(Run& run, std::string_view name) {
  const CheckedName checked = checkNameOf(run, name);
  if (checked.wildcard) raiseFailure(failure::badFileName);
  return checked;
}

// Writes out the first `count` bytes of the output buffer; the old
// contents go first. Returns the failure number instead of raising it, so
// that endProgram can use it too. What could not be written stays buffered.
int writeOutBytes(Run& run, OpenFileRecord& record, std::size_t count) {
  FileSystem& fileSystem = run.fileSystem;
  const FileHandle handle = record.file.handle();
  if (!record.cut) {
    if (const ErrorKind kind = fileSystem.truncateFile(handle, 0); kind != ErrorKind::none) {
      return transferFailure(kind);
    }
    record.cut = true;
  }
  if (count == 0) return 0;
  std::size_t put = 0;
  const ErrorKind kind = fileSystem.writeAt(handle, record.outputOffset, record.output.data(), count, put);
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
  const ErrorKind kind = record.file.close();
  releaseRecord(record);
  return kind == ErrorKind::none ? 0 : failureFor(HostOperation::closing, kind);
}

// A file opened in the mode, its handle not yet registered.
HostFile openHostFile(Run& run, std::string_view name, OpenMode mode) {
  const CheckedName checked = checkFileName(run, name);
  FileSystem& fileSystem = run.fileSystem;
  const HostOperation operation = mode == OpenMode::reading   ? HostOperation::openForReading
                                  : mode == OpenMode::writing ? HostOperation::openForWriting
                                                              : HostOperation::openForUpdate;
  DirectoryHandle directory = 0;
  // A directory that cannot be resolved fails each mode as its open would.
  if (const ErrorKind resolved = FilesAccess::resolveDirectory(run, checked, directory);
      resolved != ErrorKind::none) {
    raiseFailure(failureFor(operation, resolved));
  }
  const std::string_view last = checked.lastPart;
  FileHandle handle = FileHandle::none;
  ErrorKind kind = ErrorKind::none;
  switch (mode) {
    case OpenMode::reading:
      kind = fileSystem.openFile(directory, last, OpenAccess::read, handle);
      break;
    case OpenMode::writing:
      kind = fileSystem.openFile(directory, last, OpenAccess::write, handle);
      if (kind == ErrorKind::fileNotFound) {
        if (const ErrorKind created = fileSystem.createFile(directory, last, handle); created != ErrorKind::none) {
          raiseFailure(failureFor(HostOperation::creation, created));
        }
        kind = ErrorKind::none;
      }
      break;
    case OpenMode::update:
      // A file that refuses reading and writing is tried for writing only,
      // then for reading only: a read-only file opens, its write-back fails.
      kind = fileSystem.openFile(directory, last, OpenAccess::readWrite, handle);
      if (isRefusal(kind)) kind = fileSystem.openFile(directory, last, OpenAccess::write, handle);
      if (isRefusal(kind)) kind = fileSystem.openFile(directory, last, OpenAccess::read, handle);
      break;
  }
  if (kind != ErrorKind::none) raiseFailure(failureFor(operation, kind));
  return HostFile(fileSystem, handle);
}

// Reading, where a missing file in an existing directory opens nothing.
HostFile openHostFileIfPresent(Run& run, std::string_view name) {
  const CheckedName checked = checkFileName(run, name);
  DirectoryHandle directory = 0;
  if (const ErrorKind resolved = FilesAccess::resolveDirectory(run, checked, directory);
      resolved != ErrorKind::none) {
    raiseFailure(failureFor(HostOperation::openForReading, resolved));
  }
  FileHandle handle = FileHandle::none;
  const ErrorKind kind = run.fileSystem.openFile(directory, checked.lastPart, OpenAccess::read, handle);
  if (kind == ErrorKind::fileNotFound) return {};
  if (kind != ErrorKind::none) raiseFailure(failureFor(HostOperation::openForReading, kind));
  return HostFile(run.fileSystem, handle);
}

}  // namespace

OpenedFile::OpenedFile(Run& run, FileNumber number)
    : run_(&run), number_(number), open_(0), failuresOnTheWay_(std::uncaught_exceptions()) {
  if (const OpenFileRecord* record = FilesAccess::recordOf(run, number)) open_ = record->open;
}

OpenedFile::OpenedFile(OpenedFile&& other) noexcept
    : run_(std::exchange(other.run_, nullptr)),
      number_(other.number_),
      open_(other.open_),
      failuresOnTheWay_(other.failuresOnTheWay_) {}

OpenedFile::~OpenedFile() {
  if (run_ == nullptr || std::uncaught_exceptions() > failuresOnTheWay_) return;
  OpenFileRecord* record = FilesAccess::recordOf(*run_, number_);
  // Closed already (by endProgram, in a test's run), or buffered lines.
  if (record == nullptr || record->open != open_ || record->mode == OpenMode::writing) return;
  // Nothing is held back for a file read or updated in place; its close
  // loses nothing.
  record->file.close();
  releaseRecord(*record);
}

void OpenedFile::close() {
  Run* const run = std::exchange(run_, nullptr);
  if (run == nullptr) return;
  OpenFileRecord* record = FilesAccess::recordOf(*run, number_);
  if (record == nullptr || record->open != open_) return;
  if (const int failed = closeRecord(*run, *record)) raiseFailure(failed);
}

OpenedFile openFile(Run& run, std::string_view name, OpenMode mode) {
  return OpenedFile(run, openFileChecked(run, name, mode));
}

std::optional<OpenedFile> openFileIfPresent(Run& run, std::string_view name) {
  FileNumber file = 0;
  if (!openForReadingIfPresent(run, name, file)) return std::nullopt;
  return OpenedFile(run, file);
}

FileNumber openFileChecked(Run& run, std::string_view name, OpenMode mode) {
  return FilesAccess::registerFile(run, openHostFile(run, name, mode), mode);
}

bool openForReadingIfPresent(Run& run, std::string_view name, FileNumber& file) {
  HostFile opened = openHostFileIfPresent(run, name);
  if (!opened.isOpen()) return false;
  file = FilesAccess::registerFile(run, std::move(opened), OpenMode::reading);
  return true;
}

void readRecord(Run& run, FileNumber file, std::uint64_t offset, void* buffer, std::size_t size) {
  OpenFileRecord& record = openRecordOf(run, file);
  std::size_t got = 0;
  const ErrorKind kind = run.fileSystem.readAt(record.file.handle(), offset, buffer, size, got);
  if (kind != ErrorKind::none) raiseFailure(transferFailure(kind));
  if (got < size) std::memset(static_cast<unsigned char*>(buffer) + got, 0, size - got);
}

void writeRecord(Run& run, FileNumber file, std::uint64_t offset, const void* data, std::size_t size) {
  OpenFileRecord& record = openRecordOf(run, file);
  std::size_t put = 0;
  const ErrorKind kind = run.fileSystem.writeAt(record.file.handle(), offset, data, size, put);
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
  const std::size_t firstReadAhead = FilesAccess::firstReadAhead(run);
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
  const ErrorKind kind =
      run.fileSystem.readAt(record.file.handle(), record.inputOffset, record.input.get(), size, got);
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
  std::vector<OpenFileRecord>& records = FilesAccess::records(run);
  int first = 0;
  for (OpenFileRecord& record : records) {
    if (!record.file.isOpen()) continue;
    const int failed = closeRecord(run, record);
    // Its buffer could not be written out; the file is closed all the same.
    if (record.file.isOpen()) releaseRecord(record);
    if (first == 0) first = failed;
  }
  records.clear();
  return first;
}

std::size_t openFileCount(Run& run) {
  const std::vector<OpenFileRecord>& records = FilesAccess::records(run);
  return static_cast<std::size_t>(std::count_if(records.begin(), records.end(),
                                                [](const OpenFileRecord& record) { return record.file.isOpen(); }));
}

namespace {

// A directory search finds nothing rather than fail, except where the
// system could not search at all or must not (the search row).
void raiseIfSearchFailed(ErrorKind kind) {
  if (kind == ErrorKind::none) return;
  if (const int failed = failureFor(HostOperation::search, kind)) raiseFailure(failed);
}

void raiseIfListingFailed(ErrorKind kind) {
  if (const int failed = failureFor(HostOperation::listing, kind)) raiseFailure(failed);
}

// The directory to search: false, with nothing to find, where it is missing.
bool searchedDirectory(Run& run, const CheckedName& checked, DirectoryHandle& directory) {
  const ErrorKind kind = FilesAccess::resolveDirectory(run, checked, directory);
  raiseIfSearchFailed(kind);
  return kind == ErrorKind::none;
}

}  // namespace

bool lookUpOrdinaryFile(Run& run, std::string_view name) {
  const CheckedName checked = checkNameOf(run, name);
  FileSystem& fileSystem = run.fileSystem;
  DirectoryHandle directory = 0;
  if (!searchedDirectory(run, checked, directory)) return false;
  if (checked.wildcard) {
    // A pattern exists when it matches; opening or deleting it is refused.
    std::string names;
    const ErrorKind kind = fileSystem.findFileNames(directory, checked.lastPart, names);
    raiseIfListingFailed(kind);
    return !names.empty();
  }
  bool found = false;
  const ErrorKind kind = fileSystem.lookUpFile(directory, checked.lastPart, found);
  raiseIfSearchFailed(kind);
  return kind == ErrorKind::none && found;
}

void deleteFileChecked(Run& run, std::string_view name) {
  // One name deletes one file: a pattern read from a list must never
  // delete every file it matches.
  const CheckedName checked = checkFileName(run, name);
  FileSystem& fileSystem = run.fileSystem;
  DirectoryHandle directory = 0;
  if (!searchedDirectory(run, checked, directory)) raiseFailure(failure::fileNotFound);
  bool found = false;
  const ErrorKind lookUp = fileSystem.lookUpFile(directory, checked.lastPart, found);
  raiseIfSearchFailed(lookUp);
  if (lookUp != ErrorKind::none || !found) raiseFailure(failure::fileNotFound);
  // Found by the look-up: a directory gone since is a missing path.
  if (const int failed = failureFor(HostOperation::deletion, fileSystem.deleteFile(directory, checked.lastPart))) {
    raiseFailure(failed);
  }
}

std::string_view findFirstMatchView(Run& run, std::string_view pattern) {
  const CheckedName checked = checkNameOf(run, pattern);
  std::string& names = FilesAccess::listedNames(run);
  names = std::string();
  FilesAccess::nextListed(run) = 0;
  DirectoryHandle directory = 0;
  if (searchedDirectory(run, checked, directory)) {
    const ErrorKind kind = run.fileSystem.findFileNames(directory, checked.lastPart, names);
    raiseIfListingFailed(kind);
    if (kind != ErrorKind::none) names.clear();
  }
  return findNextMatchView(run);
}

std::string_view findNextMatchView(Run& run) {
  std::string& names = FilesAccess::listedNames(run);
  std::size_t& next = FilesAccess::nextListed(run);
  if (next < names.size()) {
    const std::size_t end = names.find('\0', next);
    const std::string_view name = std::string_view(names).substr(next, end - next);
    next = end + 1;
    return name;
  }
  // The scan holds what it needs by now; the names would only take room.
  if (names.capacity() != 0) {
    names = std::string();
    next = 0;
  }
  return {};
}

std::string findFirstMatch(Run& run, std::string_view pattern) { return std::string(findFirstMatchView(run, pattern)); }

std::string findNextMatch(Run& run) { return std::string(findNextMatchView(run)); }

void takePassTurn(Run& run) {
  if (const ErrorKind kind = run.fileSystem.lockWorkingDirectory(); kind != ErrorKind::none) {
    raiseFailure(failureFor(HostOperation::passLock, kind));
  }
}

}  // namespace dravolk
