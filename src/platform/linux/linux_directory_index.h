// One read of a host directory, kept for the run: its entries by name
// without regard to case, so that finding a message never lists again.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/dos_rules.h"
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

// Names of up to this many bytes lie in their entry itself, so that a
// look-up reads the table and then one entry: a message's name ("12345.msg")
// has 9 bytes. Longer ones lie in their index's names.
inline constexpr std::size_t inlineNameLimit = 9;

// Small and plain, so that a directory of 32,000 names takes about a
// megabyte with its table; one entry never spans two cache lines.
struct alignas(16) DirectoryEntry {
  // A short name, its NUL and zeros up to the end.
  char inlineName[inlineNameLimit + 1] = {};
  // Its length; 255 for 255 and more, which a name on FUSE may have (the
  // NUL after it tells the rest).
  std::uint8_t nameLength = 0;
  EntryType type = EntryType::unknown;
  // Tells the entry apart for the run: for a longer name where it begins,
  // block number then place in the block; for a short one a number of its
  // own, with the top bit set.
  std::uint32_t nameOffset = 0;
};
static_assert(sizeof(DirectoryEntry) == 16);

// A place in the hash table, four bytes so that the table of a large
// directory stays in the caches: below the table's size (its mask) the
// entry's position plus one, 0 for a free place; above it the same bits
// of the hash of its upper-cased name, so that a search passes over most
// other names without reading their entries.
struct EntrySlot {
  std::uint32_t packed = 0;
};

// Tables taken zeroed from the system (calloc): a page of one is touched
// only when a place on it is written.
struct ZeroedTableFree {
  void operator()(void* table) const { std::free(table); }
};

// Message names, "N.MSG" in any case with N from 0 to 32767 written
// without leading zeros (the names Init makes, the names a list holds),
// are found by their number in a table of their own rather than through
// the hash table: names are looked for in the order of their numbers, so
// the table is read in order.
inline constexpr std::size_t numberedNames = 32768;
// N for such a name, -1 for any other.
int messageNameNumber(std::string_view name);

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

inline constexpr std::size_t nameBlockBits = 16;
inline constexpr std::size_t nameBlockSize = std::size_t{1} << nameBlockBits;  // a Linux name and its NUL fit many times

// listed: the entries are known. unreadable: the directory can be entered
// but not listed; names in it are used as the program spells them.
enum class IndexState : std::uint8_t { listed, unreadable };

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
  // Every longer name as stored, each followed by a NUL, in blocks that
  // are filled and never moved: a store that doubled as it grew would copy
  // itself and leave half its room unused.
  std::vector<std::unique_ptr<char[]>> nameBlocks;
  std::size_t nameBlockUsed = 0;  // bytes taken in the last block
  std::uint32_t inlineNames = 0;  // short names given their number so far
  // Open addressing, a power of two in size, at most half full; the
  // hash's low bits give a name's first place.
  std::unique_ptr<EntrySlot[], ZeroedTableFree> slots;
  std::size_t slotCount = 0;
  // By message number, the entry's position plus one, 0 for none;
  // numberedNames places, made with the first message name.
  std::unique_ptr<std::uint32_t[], ZeroedTableFree> numbered;
  // The directories entered from here, by their entries' nameOffset, which
  // stays with the entry: a walk down the same way again makes no call.
  // Few, so kept apart from the entries, which a large directory has by
  // the thousand.
  std::unordered_map<std::uint32_t, DirectoryIndex*> children;
  // Where it was first entered from and by which name, to open it again
  // from there when it was closed to make room; nullptr for a directory
  // that is never closed (a drive's root, the working directory).
  DirectoryIndex* parent = nullptr;
  std::string nameInParent;
  bool throughLink = false;  // that name is a link, found trusted
  bool pinned = false;       // never closed to make room
  bool trusted = false;      // found fit to act in
  int handle = -1;           // -1 while closed
  std::uint64_t lastUse = 0;
  // Its place among the file system's indexes: the seam's handle for it.
  DirectoryHandle number = 0;
  // A local file system, where the kernel refuses by itself to write a file
  // without write bits for anyone who has no right to pass over modes.
  bool modesEnforcedByKernel = false;
};

// Whether a directory may be reached through a symbolic link named by the
// last part: only one already found to be trusted.
enum class LinkOnTheWay : std::uint8_t { refuse, follow };
// Opens the directory `name` relative to `parent` (AT_FDCWD for "."):
// for reading when it may be read, else only to be entered. ENOENT,
// ENOTDIR and a link refused (ELOOP) come back as pathNotFound.
ErrorKind openDirectory(int parent, const char* name, int& handle, bool& readable, LinkOnTheWay links);
// Its identity, by fstat; with it the directory's size in bytes, where
// asked for.
ErrorKind directoryIdentity(int handle, DirectoryIdentity& identity, std::uint64_t* byteSize = nullptr);
// Reads the entries of the directory open as `handle`, which the index
// then owns; on an error nothing is kept and the handle is closed. A read
// refused (EACCES) leaves the index unreadable, with the handle.
// Names beginning with a dot are hidden and left out.
// `byteSize`, the directory's own size, tells how many entries to make room
// for at once (0: none).
ErrorKind readDirectoryIndex(int handle, DirectoryIndex& index, std::uint64_t byteSize = 0);
// Closes the index's handle, if open.
void closeDirectoryHandle(DirectoryIndex& index);

// An entry's name as stored; the text is NUL-terminated. Both hold as long
// as the entry stays where it is: a short name moves with its entry.
inline const char* entryNameText(const DirectoryIndex& index, const DirectoryEntry& entry) {
  if (entry.nameLength <= inlineNameLimit) return entry.inlineName;
  return index.nameBlocks[entry.nameOffset >> nameBlockBits].get() + (entry.nameOffset & (nameBlockSize - 1));
}
inline constexpr std::uint8_t longNameLength = 255;
inline std::string_view entryName(const DirectoryIndex& index, const DirectoryEntry& entry) {
  const char* const text = entryNameText(index, entry);
  if (entry.nameLength == longNameLength) return text;
  return {text, entry.nameLength};
}

// The entry a component names without regard to case; nullptr for none,
// also when the name's entry was deleted since the read.
DirectoryEntry* findEntry(DirectoryIndex& index, std::string_view component);

// Settles an unknown type by a stat of the entry itself (never through a link).
void settleEntryType(const DirectoryIndex& index, DirectoryEntry& entry);

// Records a file this program made, or one it deleted. Adding may move
// every entry: pointers to entries do not survive it.
void addRegularEntry(DirectoryIndex& index, std::string_view name);
void markEntryGone(DirectoryEntry& entry);

// A listing's pattern, looked at once, so that the usual ones ("*.MSG",
// "*.*") are matched over a directory of names without the general rule;
// any other is matched by matchesDosPattern itself. Holds the pattern's
// text, which must outlive it.
struct EntryPattern {
  enum class Shape : std::uint8_t { everything, extension, general };
  Shape shape = Shape::general;
  DosPattern parts;
  // For `extension`: the dot and the extension, upper-cased, in the low
  // bytes of a word, and the bits of a name's last bytes to compare with
  // them: all but the case bit where the pattern has a letter.
  std::uint64_t dotExtensionWord = 0;
  std::uint64_t dotExtensionMask = 0;
};
EntryPattern entryPattern(std::string_view pattern);
// Appends the positions of the entries not gone whose names the pattern
// matches, in the directory's order.
void matchEntries(const DirectoryIndex& index, const EntryPattern& pattern, std::vector<std::uint32_t>& positions);

}  // namespace dravolk
