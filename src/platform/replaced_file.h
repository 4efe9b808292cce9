// A small file of the runner's that is read whole and replaced whole, by a
// host path as the user gave it (not a DOS name): dravolk-unsent's record
// of released messages. One implementation per host under
// src/platform/<host>/.
//
// On Linux the directory is reached without following any symbolic link,
// whoever owns it, and must pass the trust rule of trusted_path.h as a
// directory acted in; the file is read only as a regular file of the
// runner's with one name. Windows, which has no owners of that kind, takes
// the directory as the system finds it and reads the file only where it is
// no reparse point and has one name. The file is replaced by a new file
// beside it, written and flushed to the disk, renamed over it, and the
// directory flushed where the host can: a power cut leaves the old file or
// the new one, never a mix.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace dravolk {

// Why a path or a file was refused, besides the host's error kind.
enum class FileRefusal {
  none,
  noName,         // the path's last part names no file
  notADirectory,  // the path's directory part is a file
  throughLink,    // a symbolic link on the way
  notRegular,     // a directory, a device, a FIFO, a symbolic link, ...
  notTheRunners,  // owned by another user
  hardLinked,     // the file has another name too
};

struct ReplacedFileStatus {
  ErrorKind kind = ErrorKind::none;
  FileRefusal refusal = FileRefusal::none;  // set with accessDenied or pathNotFound
  bool failed() const { return kind != ErrorKind::none; }
};

// The name beside the file that the new contents are written to first.
inline constexpr std::string_view replacementSuffix = ".new";

// The path's directory part, with its last separator ("" for the current
// directory), and its last part, split at the last of `separators`. False
// where the last part names no file ("", ".", "..") or leaves no room for
// the replacement's name within 255 bytes.
bool splitReplacedPath(std::string_view path, std::string_view separators, std::string& directory,
                       std::string& name);

class ReplacedFile {
 public:
  ReplacedFile();
  ~ReplacedFile();
  ReplacedFile(const ReplacedFile&) = delete;
  ReplacedFile& operator=(const ReplacedFile&) = delete;

  // Finds the file's directory and holds it for the life of this object.
  ReplacedFileStatus open(std::string_view path);
  // The file's bytes, at most `limit` + 1 of them; `exists` false where
  // there is no file yet (which is no error).
  ReplacedFileStatus read(std::string& bytes, bool& exists, std::size_t limit);
  // The file's contents replaced by `bytes`; a replacement left by a run
  // that stopped half-way is removed first.
  ReplacedFileStatus replace(std::string_view bytes);

 private:
  struct Held;  // the host's: the directory's descriptor, or its path
  std::unique_ptr<Held> held_;
};

}  // namespace dravolk
