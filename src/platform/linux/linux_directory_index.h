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
  std::uint32_t foldedHash = 0;     // of the upper-cased name
  std::uint32_t otherSpelling = 0;  // number of the next entry with the same upper-cased name; 0 for none
  EntryType type = EntryType::unknown;
  bool typeFromListing = false;  // the listing itself said regular or directory
};

enum class IndexState : std::uint8_t { listed, missing, unreadable };

struct DirectoryStreamCloser {
  void operator()(DIR* stream) const { closedir(stream); }
};

// Entries in the order the listing gave them, with a hash table over their
// upper-cased names, so that a lookup costs the same at 10 entries and at
// 32,000. A slot holds the first of a name's spellings; the others hang
// behind it. The directory stays open while it is kept: names in it are opened
// and deleted relative to it, without walking its path again each time.
struct IndexSlot {
  std::uint32_t foldedHash = 0;  // the entry's, so that a probe need not fetch the entry
  std::uint32_t entryNumber = 0;  // position + 1; 0 for a free slot
};

struct DirectoryIndex {
  IndexState state = IndexState::listed;
  std::vector<DirectoryEntry> entries;
  std::vector<IndexSlot> slots;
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
