// The program's file operations over the host seam, each raising the
// failure numbers its rules give. Every open file is registered, so that
// endProgram can write out and close what a failure left open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "control/run_state.h"
#include "platform/file_system.h"

namespace dravolk {

struct Run;  // control/run_context.h


// The program's number for an open file.
using FileNumber = int;

FileNumber openFileChecked(Run& run, std::string_view name, OpenMode mode);
// Reading, except that a missing file in an existing directory is no
// failure: false, and nothing is opened.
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
