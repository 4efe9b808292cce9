// The parts of a run that its modules keep from one step to the next,
// held in the Run record (run_context.h) and used only by their own module:
// the open files and listing (files.cpp), the kept name check and the
// directory it resolved (name_check.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_system.h"

namespace dravolk {

enum class OpenMode { reading, writing, update };

struct OpenFileRecord {
  bool inUse = false;
  FileHandle handle = FileHandle::none;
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

struct Listing {
  std::string names;  // each followed by a NUL
  std::size_t next = 0;
};

inline constexpr std::size_t usualFirstReadAhead = 64 * 1024;

struct LastPartStart {
  std::size_t count = 0;
  std::size_t hostComponents = 0;
  std::size_t textLength = 0;  // of dosText for the first `count` components
};

// The operation name last checked, and where its last part began: the
// names of a list mostly differ in that part alone.
struct OperationName {
  DosName record;
  std::string text;
  const FileSystem* fileSystem = nullptr;  // nullptr: nothing kept
  std::size_t lastPartOffset = 0;
  LastPartStart lastPart;
  // The record's last part was seen to hold no wildcard as it was taken.
  bool withoutWildcard = false;
  // The record's directory as the file system resolved it, kept while the
  // names checked differ in their last part alone.
  bool directoryResolved = false;
  DirectoryHandle directory = 0;
};

}  // namespace dravolk
