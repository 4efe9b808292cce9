// One read of a host directory, kept for the run: its entries by name
// without regard to case, so that finding a message never lists again.
#pragma once

#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace dravolk {

enum class EntryType : std::uint8_t {
  regular,
  directory,
  special,  // device, FIFO, socket: never an ordinary file
  broken,   // a symbolic link that leads nowhere
  unknown,  // not told by the listing (a link, or a file system without types)
  gone,     // deleted by this program since the read
};

struct DirectoryEntry {
  std::string name;  // as stored
  std::uint64_t foldedPrefix = 0;  // the first 8 bytes upper-cased, for a quick order
  EntryType type = EntryType::unknown;
  bool typeFromListing = false;  // the listing itself said regular or directory
};

enum class IndexState : std::uint8_t { listed, missing, unreadable };

struct DirectoryStreamCloser {
  void operator()(DIR* stream) const { closedir(stream); }
};

// Entries sorted by their upper-cased name, then byte for byte, so that
// all spellings of one name lie together with the smallest first. A lookup
// starts where the last one ended: the names of a list mostly come in
// order, and the entries near the last one are still in the cache.
// The directory stays open while it is kept: names in it are opened and
// deleted relative to it, without walking its path again each time.
struct DirectoryIndex {
  IndexState state = IndexState::listed;
  std::vector<DirectoryEntry> entries;
  std::size_t lastFound = 0;
  std::unique_ptr<DIR, DirectoryStreamCloser> stream;
  // A local file system, where the kernel refuses by itself to write a file
  // without write bits for anyone who has no right to pass over modes.
  bool modesEnforcedByKernel = false;
};

// a to z as A to Z; every other byte stays.
char upperCaseAscii(char c);

// Reads the directory once. Missing or not a directory: state missing;
// not readable: state unreadable. Other errors come back as their kind and
// leave nothing to keep. Names beginning with a dot are hidden and left out.
ErrorKind readDirectoryIndex(const std::string& path, DirectoryIndex& index);

// The handle that names in the directory are opened relative to; -1 when
// the directory could not be listed.
int directoryHandle(const DirectoryIndex& index);

// The entry a component names: the byte-for-byte spelling if present,
// otherwise the first spelling in byte order that matches without regard
// to case; nullptr for none. Deleted entries never match.
DirectoryEntry* findEntry(DirectoryIndex& index, std::string_view component);

// Settles an unknown type by a stat of the entry (through a link).
void settleEntryType(const DirectoryIndex& index, DirectoryEntry& entry);

// Records a file this program made, or one it deleted. Adding may move
// every entry: pointers to entries do not survive it.
void addRegularEntry(DirectoryIndex& index, std::string_view name);
void markEntryGone(DirectoryEntry& entry);

// The DOS wildcard rules on one name: pattern and name are split at their
// last dot into name part and extension; '*' matches any run, '?' any one
// character or none at the end of a part; case is ignored (a to z).
bool matchesDosWildcard(std::string_view pattern, std::string_view name);

bool hasWildcardCharacter(std::string_view component);

}  // namespace dravolk
