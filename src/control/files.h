// The program's file operations over the host seam, each raising the
// failure numbers its rules give. Every open file is registered, so that
// endProgram can write out and close what a failure left open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace dravolk {

struct Run;  // control/run_context.h

enum class OpenMode { reading, writing, update };

// The program's number for an open file.
using FileNumber = int;

// The first block read ahead; each further one is twice the last, up to
// a limit, so that a list is mostly read at once and a file without end
// is never held whole (tests make it tiny).
inline constexpr std::size_t usualFirstReadAhead = 64 * 1024;

struct OpenFileRecord;  // files.cpp

// What the file operations keep from one step to the next: the open
// files by number, the listing being handed out, and the directory last
// resolved.
class Files {
 public:
  explicit Files(std::size_t firstReadAhead);
  // Lets go what the run left open (a test's run that ended by a failure);
  // endProgram has written out what it should.
  ~Files();
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

 private:
  friend struct FilesAccess;  // the file operations, in files.cpp

  std::size_t firstReadAhead_;
  std::vector<OpenFileRecord> records_;  // file number n is records_[n - 1]
  std::uint32_t opens_ = 0;              // tells one file in a slot from the next
  // The listing: each name followed by a NUL, and where the next begins.
  std::string listedNames_;
  std::size_t nextListed_ = 0;
  // The directory last resolved, by its key (CheckedName), while the
  // names of a list fall in it; a handle holds for the run.
  std::string directoryKey_;
  DirectoryHandle directory_{};
  bool directoryHeld_ = false;
};

// A file opened where the program uses it, closed by close() (which raises
// what writing out or closing fails with) or when it goes out of scope.
// While a failure travels to the trap it stays open for endProgram, which
// writes out what it holds and closes it; so does a file for writing
// that was never closed, whose buffered lines only endProgram can report
// a failure for.
class [[nodiscard]] OpenedFile {
 public:
  OpenedFile(Run& run, FileNumber number);
  OpenedFile(OpenedFile&& other) noexcept;
  OpenedFile& operator=(OpenedFile&&) = delete;
  ~OpenedFile();

  FileNumber number() const { return number_; }
  void close();

 private:
  Run* run_;
  FileNumber number_;
  std::uint32_t open_;    // which open of the slot
  int failuresOnTheWay_;  // exceptions in flight when it was opened
};

[[nodiscard]] OpenedFile openFile(Run& run, std::string_view name, OpenMode mode);
// Reading, except that a missing file in an existing directory is no
// failure: nothing is opened.
[[nodiscard]] std::optional<OpenedFile> openFileIfPresent(Run& run, std::string_view name);

// The same by number, for the operations' own tests and tools: the file
// stays open until closed or until endProgram.
FileNumber openFileChecked(Run& run, std::string_view name, OpenMode mode);
bool openForReadingIfPresent(Run& run, std::string_view name, FileNumber& file);

// Reads `size` bytes at `offset`; bytes past the end of the file read as 0.
void readRecord(Run& run, FileNumber file, std::uint64_t offset, void* buffer, std::size_t size);
void writeRecord(Run& run, FileNumber file, std::uint64_t offset, const void* data, std::size_t size);

inline constexpr std::size_t outputBufferSize = 512;
// Appends text and CR LF to the file's output buffer, writing the buffer out
// whenever it fills.
void writeFileLine(Run& run, FileNumber file, std::string_view text);
// writeFileLine for each text in turn, with the same bytes reaching the file
// in the same order and a full disk keeping the same part of them, but the
// buffer-fulls written out in one write.
void writeFileLines(Run& run, FileNumber file, const std::vector<std::string>& texts);

// Sequential bytes of a file opened for reading; -1 at its end.
int readByte(Run& run, FileNumber file);
int peekByte(Run& run, FileNumber file);
// The bytes read ahead and not yet taken, reading the next block first when
// none are left; empty at the end of the file. The view holds until the
// next call on the file.
std::string_view peekBytes(Run& run, FileNumber file);
// Takes `count` of the bytes peekBytes gave, as that many readByte would.
void skipBytes(Run& run, FileNumber file, std::size_t count);

// Writes out what is buffered and closes; a file not open is no error.
void closeFileChecked(Run& run, FileNumber file);
// For endProgram: closes every open file; the first failure number, 0 if none.
int closeAllFiles(Run& run);
std::size_t openFileCount(Run& run);

// Whether the name is an ordinary file; no failure for a missing one.
bool lookUpOrdinaryFile(Run& run, std::string_view name);
// Deletes an ordinary file: 53 when none matches, 75 when refused.
void deleteFileChecked(Run& run, std::string_view name);

// Passes in one working directory take turns, so that each reads and
// writes DV.$$$ whole: waits for the working directory's pass lock and
// holds it to the end of the run. Raises what the host answers (75 for a
// working directory or lock file that another user could change).
void takePassTurn(Run& run);

// The listing's first and next match: a bare name, empty when there is none.
std::string findFirstMatch(Run& run, std::string_view pattern);
std::string findNextMatch(Run& run);
// The same without a copy: the name holds until the next call. The names
// are let go once the last has been handed out.
std::string_view findFirstMatchView(Run& run, std::string_view pattern);
std::string_view findNextMatchView(Run& run);

}  // namespace dravolk
