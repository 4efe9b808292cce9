// One read of a host directory, kept for the run: its entries by name
// without regard to case, so that finding a message never lists again.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/file_system.h"

namespace dravolk {

enum class EntryType : std::uint8_t {
  regular,
  directory,
  special,  // device, FIFO, socket: never an ordinary file
  link,     // a symbolic link: never an ordinary file; leads on only as a directory on the way
  unknown,  // not told by the listing (a file system without types)
  gone,     // deleted by this program since the read, or another spelling of a name listed already
};

// Small and plain, so that a directory of 32,000 names takes under a
// megabyte with its table: the name itself lies in its index's names.
struct DirectoryEntry {
  std::uint32_t nameOffset = 0;  // where its name begins: block number, then place in the block
  std::uint16_t nameLength = 0;  // a Linux name has at most 255 bytes
  EntryType type = EntryType::unknown;
};

// A place in the hash table: an entry's position plus one (0 for a free
// place) and the hash of its upper-cased name, so that a search passes
// over other names without reading their entries.
struct EntrySlot {
  std::uint32_t held = 0;
  std::uint32_t foldedHash = 0;
};

// A directory is known by its device and inode, so that two names of one
// directory share one index.
struct DirectoryIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const DirectoryIdentity&) const = default;
};

struct DirectoryIdentityHash {
  std::size_t operator()(const DirectoryIdentity& identity) const {
    return std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(identity.inode) * 0x9E3779B97F4A7C15ull ^
                                      static_cast<std::uint64_t>(identity.device));
  }
};

// listed: the entries are known. unreadable: the directory can be entered
// but not listed; names in it are used as the program spells them.
enum class IndexState : std::uint8_t { listed, unreadable };

struct DirectoryStreamCloser {
  void operator()(DIR* stream) const { closedir(stream); }
};

// The entries in the order the directory gave them, found by their
// upper-cased name through a hash table: one entry per upper-cased name,
// where of several spellings the first in byte order stands for the name
// for the whole run and the others are never seen. No sort and no search:
// a look-up costs the same wherever the name lies.
// While the directory is among the few kept open, names in it are opened
// and deleted relative to its handle.
struct DirectoryIndex {
  IndexState state = IndexState::listed;
  DirectoryIdentity identity;
  std::vector<DirectoryEntry> entries;
  // Every entry's name as stored, each followed by a NUL, in blocks that
  // are filled and never moved: a store that doubled as it grew would copy
  // itself and leave half its room unused.
  std::vector<std::unique_ptr<char[]>> nameBlocks;
  std::size_t nameBlockUsed = 0;  // bytes taken in the last block
  // Open addressing, a power of two in size, at most half full.
  std::vector<EntrySlot> slots;
  // The directories entered from here, by where their names lie (names
  // never move): a walk down the same way again makes no call. Few, so
  // kept apart from the entries, which a large directory has by the
  // thousand.
  std::unordered_map<std::uint32_t, DirectoryIndex*> children;
  std::string path;  // the host path it was first reached by, to open it again
  int handle = -1;   // -1 while closed
  std::unique_ptr<DIR, DirectoryStreamCloser> stream;  // owns the handle when it was read through it
  std::uint64_t lastUse = 0;
  // A local file system, where the kernel refuses by itself to write a file
  // without write bits for anyone who has no right to pass over modes.
  bool modesEnforcedByKernel = false;
};

// Opens the directory `name` relative to `parent` (AT_FDCWD for a path):
// for reading when it may be read, else only to be entered. ENOENT and
// ENOTDIR come back as pathNotFound.
ErrorKind openDirectory(int parent, const char* name, int& handle, bool& readable);
// Its identity, by fstat.
ErrorKind directoryIdentity(int handle, DirectoryIdentity& identity);
// Reads the entries of the directory open as `handle`, which the index
// then owns; on an error nothing is kept and the handle is closed.
// Names beginning with a dot are hidden and left out.
ErrorKind readDirectoryIndex(int handle, DirectoryIndex& index);
// Closes the index's handle, if open.
void closeDirectoryHandle(DirectoryIndex& index);

// An entry's name as stored; the text is NUL-terminated. Both hold as long
// as the index: names are never moved.
std::string_view entryName(const DirectoryIndex& index, const DirectoryEntry& entry);
const char* entryNameText(const DirectoryIndex& index, const DirectoryEntry& entry);

// The entry a component names without regard to case; nullptr for none,
// also when the name's entry was deleted since the read.
DirectoryEntry* findEntry(DirectoryIndex& index, std::string_view component);

// Settles an unknown type by a stat of the entry itself (never through a link).
void settleEntryType(const DirectoryIndex& index, DirectoryEntry& entry);

// Records a file this program made, or one it deleted. Adding may move
// every entry: pointers to entries do not survive it.
void addRegularEntry(DirectoryIndex& index, std::string_view name);
void markEntryGone(DirectoryEntry& entry);

}  // namespace dravolk
