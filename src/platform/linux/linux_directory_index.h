// One read of a host directory, kept for the run: its entries by name
// without regard to case, so that finding a message never lists again.
#pragma once

#include <cstddef>
#include <cstdint>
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
  EntryType type = EntryType::unknown;
  bool typeFromListing = false;  // the listing itself said regular or directory
};

enum class IndexState : std::uint8_t { listed, missing, unreadable };

// Entries sorted by their upper-cased name, then byte for byte, so that
// all spellings of one name lie together with the smallest first.
struct DirectoryIndex {
  IndexState state = IndexState::listed;
  std::vector<DirectoryEntry> entries;
};

// a to z as A to Z; every other byte stays.
char upperCaseAscii(char c);

// Reads the directory once. Missing or not a directory: state missing;
// not readable: state unreadable. Other errors come back as their kind and
// leave nothing to keep. Names beginning with a dot are hidden and left out.
ErrorKind readDirectoryIndex(const std::string& path, DirectoryIndex& index);

// The entry a component names: the byte-for-byte spelling if present,
// otherwise the first spelling in byte order that matches without regard
// to case; nullptr for none. Deleted entries never match.
DirectoryEntry* findEntry(DirectoryIndex& index, std::string_view component);

// Settles an unknown type by a stat of the entry (through a link).
void settleEntryType(const std::string& directoryPath, DirectoryEntry& entry);

// Records a file this program made, or one it deleted.
void addRegularEntry(DirectoryIndex& index, std::string_view name);
void markEntryGone(DirectoryEntry& entry);

// The DOS wildcard rules on one name: pattern and name are split at their
// last dot into name part and extension; '*' matches any run, '?' any one
// character or none at the end of a part; case is ignored (a to z).
bool matchesDosWildcard(std::string_view pattern, std::string_view name);

bool hasWildcardCharacter(std::string_view component);

}  // namespace dravolk
