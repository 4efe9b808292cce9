// One read of a directory kept for the run: entries by their capitals in a
// hash table, message names by number, names stored inline or in blocks,
// the listing's patterns matched over them.
#include "platform/linux/linux_directory_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/auxv.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/linux/linux_error_kinds.h"

namespace dravolk {

namespace {

// A start for the hash that no one outside this process knows: the names
// come from a directory others may write, and names chosen to share their
// places in the table would make every look-up walk all of them. The
// kernel hands every process 16 random bytes at its start, so this costs
// no call.
std::uint64_t hashSeed() {
  static const std::uint64_t seed = [] {
    std::uint64_t value = 0x9E3779B97F4A7C15ull;
    if (const auto* random = reinterpret_cast<const unsigned char*>(getauxval(AT_RANDOM))) {
      std::memcpy(&value, random, sizeof value);
    }
    return value;
  }();
  return seed;
}

constexpr std::uint64_t byteOnes = 0x0101010101010101ull;
constexpr std::uint64_t byteHighs = 0x8080808080808080ull;

// upperCaseAscii on each of eight bytes at once: a to z lose 0x20, every
// other byte stays (those of 0x80 and up as well).
constexpr std::uint64_t upperCaseWord(std::uint64_t word) {
  const std::uint64_t low7 = word & ~byteHighs;
  const std::uint64_t fromA = low7 + byteOnes * (0x80 - 'a');
  const std::uint64_t pastZ = low7 + byteOnes * (0x80 - 'z' - 1);
  return word ^ (((fromA & ~pastZ & ~word) & byteHighs) >> 2);
}

// Bytes as a number with the first in its lowest byte, on any host, so
// that the shifts below take the bytes they mean.
template <typename Word>
Word littleEndianAt(const char* from) {
  Word word;
  std::memcpy(&word, from, sizeof word);
  if constexpr (std::endian::native == std::endian::big) {
    if constexpr (sizeof word == 8) word = __builtin_bswap64(word);
    if constexpr (sizeof word == 4) word = __builtin_bswap32(word);
    if constexpr (sizeof word == 2) word = __builtin_bswap16(word);
  }
  return word;
}

std::uint64_t wordAt(const char* from) { return littleEndianAt<std::uint64_t>(from); }

// The last bytes of a name from `at` on, one to eight, as one word with
// zeros above them: two loads that overlap rather than a byte at a time,
// and none past the name's end.
[[gnu::always_inline]] inline std::uint64_t restWord(const char* bytes, std::size_t at, std::size_t size) {
  const std::size_t count = size - at;
  if (size >= 8) return wordAt(bytes + size - 8) >> (8 * (8 - count));
  const char* const from = bytes + at;
  if (count >= 4) {
    return littleEndianAt<std::uint32_t>(from) |
           std::uint64_t{littleEndianAt<std::uint32_t>(from + count - 4)} << (8 * (count - 4));
  }
  if (count >= 2) {
    return littleEndianAt<std::uint16_t>(from) |
           std::uint64_t{littleEndianAt<std::uint16_t>(from + count - 2)} << (8 * (count - 2));
  }
  return static_cast<unsigned char>(from[0]);
}

// The hash: the upper-cased bytes eight at a time, from the secret start
// and the length, each word multiplied in and its bits folded down; mixed
// at the end so that the table's places depend on all of them.
[[gnu::always_inline]] inline std::uint64_t mixWord(std::uint64_t hash, std::uint64_t upperCased) {
  hash = (hash ^ upperCased) * 0x9E3779B97F4A7C15ull;
  return hash ^ (hash >> 29);
}

[[gnu::always_inline]] inline std::uint32_t finishHash(std::uint64_t hash) {
  hash ^= hash >> 32;
  hash *= 0xD6E8FEB86659FD93ull;
  hash ^= hash >> 32;
  return static_cast<std::uint32_t>(hash);
}

std::uint32_t foldedHash(std::string_view name) {
  const char* const bytes = name.data();
  const std::size_t size = name.size();
  std::uint64_t hash = hashSeed() ^ size;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) hash = mixWord(hash, upperCaseWord(wordAt(bytes + i)));
  if (i < size) hash = mixWord(hash, upperCaseWord(restWord(bytes, i, size)));
  return finishHash(hash);
}

bool equalWords(std::uint64_t a, std::uint64_t b) { return a == b || upperCaseWord(a) == upperCaseWord(b); }

bool equalFolded(std::string_view a, std::string_view b) {
  const std::size_t size = a.size();
  if (size != b.size()) return false;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    if (!equalWords(wordAt(a.data() + i), wordAt(b.data() + i))) return false;
  }
  return i == size || equalWords(restWord(a.data(), i, size), restWord(b.data(), i, size));
}

// A name looked for, taken apart once: its hash and, when it is short
// enough to lie in an entry, its upper-cased bytes as the two words an
// entry's own are compared with.
struct SoughtName {
  std::string_view text;
  std::uint32_t hash = 0;
  bool isShort = false;
  std::uint64_t first = 0;   // bytes 0 to 7
  std::uint64_t second = 0;  // byte 8
};

[[gnu::always_inline]] inline SoughtName soughtName(std::string_view text) {
  SoughtName sought;
  sought.text = text;
  const std::size_t size = text.size();
  if (size > inlineNameLimit) {
    sought.hash = foldedHash(text);
    return sought;
  }
  static_assert(inlineNameLimit <= 16);
  sought.isShort = true;
  std::uint64_t hash = hashSeed() ^ size;  // as foldedHash makes it
  if (size > 8) {
    sought.first = upperCaseWord(wordAt(text.data()));
    sought.second = upperCaseWord(restWord(text.data(), 8, size));
    hash = mixWord(mixWord(hash, sought.first), sought.second);
  } else if (size > 0) {
    sought.first = upperCaseWord(restWord(text.data(), 0, size));
    hash = mixWord(hash, sought.first);
  }
  sought.hash = finishHash(hash);
  return sought;
}

// Whether an entry is the sought name without regard to case: a short one
// compared within the entry, whose bytes past its name are zeros.
[[gnu::always_inline]] inline bool entryIs(const DirectoryIndex& index, const DirectoryEntry& entry, const SoughtName& sought) {
  const std::size_t size = sought.text.size();
  if (sought.isShort) {
    return entry.nameLength == size && upperCaseWord(wordAt(entry.inlineName)) == sought.first &&
           upperCaseWord(static_cast<unsigned char>(entry.inlineName[8])) == sought.second;
  }
  return entry.nameLength == (size < longNameLength ? size : longNameLength) &&
         equalFolded(entryName(index, entry), sought.text);
}

// The slot's value for the entry at `position`.
std::uint32_t packedSlot(std::size_t mask, std::size_t position, std::uint32_t hash) {
  return static_cast<std::uint32_t>((hash & ~mask) | (position + 1));
}

// The slot that holds the entry of this upper-cased name, or the free slot
// where it would go.
[[gnu::always_inline]] inline std::size_t slotFor(const DirectoryIndex& index, const SoughtName& sought) {
  const std::size_t mask = index.slotCount - 1;
  const std::size_t tag = sought.hash & ~mask;
  const EntrySlot* const slots = index.slots.get();
  for (std::size_t slot = sought.hash & mask;; slot = (slot + 1) & mask) {
    const std::size_t packed = slots[slot].packed;
    if (packed == 0) return slot;
    if ((packed & ~mask) == tag && entryIs(index, index.entries[(packed & mask) - 1], sought)) return slot;
  }
}

// The position plus one of the entry a slot holds, 0 for none.
std::size_t heldBy(const DirectoryIndex& index, const EntrySlot& slot) {
  return slot.packed & (index.slotCount - 1);
}

// Room for `count` entries at most half full; the entries the table held
// keep their places in it, and no others join. Their hashes are made
// again, as the slots keep only part of them: the table grows only when
// the program adds a name past half of it.
// A table of `count` places, all zero.
template <typename Place>
std::unique_ptr<Place[], ZeroedTableFree> zeroedTable(std::size_t count) {
  void* const table = std::calloc(count, sizeof(Place));
  if (table == nullptr) throw std::bad_alloc();
  return std::unique_ptr<Place[], ZeroedTableFree>(static_cast<Place*>(table));
}

void resizeSlots(DirectoryIndex& index, std::size_t count) {
  std::size_t size = 16;
  while (size < count * 2) size *= 2;
  const std::size_t oldMask = index.slotCount - 1;
  const std::size_t oldCount = index.slotCount;
  const std::unique_ptr<EntrySlot[], ZeroedTableFree> old = std::move(index.slots);
  index.slots = zeroedTable<EntrySlot>(size);
  index.slotCount = size;
  const std::size_t mask = size - 1;
  for (std::size_t place = 0; place < oldCount; ++place) {
    const EntrySlot& held = old[place];
    if (held.packed == 0) continue;
    const std::size_t position = (held.packed & oldMask) - 1;
    const std::uint32_t hash = soughtName(entryName(index, index.entries[position])).hash;
    std::size_t slot = hash & mask;
    while (index.slots[slot].packed != 0) slot = (slot + 1) & mask;
    index.slots[slot].packed = packedSlot(mask, position, hash);
  }
}

// The place of a message name's entry in the numbered table, which is
// made when the first is wanted.
std::uint32_t& numberedPlace(DirectoryIndex& index, int number) {
  if (!index.numbered) index.numbered = zeroedTable<std::uint32_t>(numberedNames);
  return index.numbered[static_cast<std::size_t>(number)];
}

// Of two spellings of one name, the one that stays: the first in byte
// order, the one a look-up of the program's upper-cased spelling picks.
// The other is gone for the run.
bool replacesHeld(DirectoryIndex& index, DirectoryEntry& entry, DirectoryEntry& held) {
  if (entryName(index, entry) < entryName(index, held)) {  // bytes compared as unsigned
    held.type = EntryType::gone;
    return true;
  }
  entry.type = EntryType::gone;
  return false;
}

// Every entry read into the table; of the spellings of one upper-cased
// name the first in byte order stays, the one a look-up of the program's
// upper-cased spelling picks.
void placeReadEntries(DirectoryIndex& index) {
  resizeSlots(index, index.entries.size());
  for (std::size_t position = 0; position < index.entries.size(); ++position) {
    DirectoryEntry& entry = index.entries[position];
    const std::string_view name = entryName(index, entry);
    if (const int number = messageNameNumber(name); number >= 0) {
      std::uint32_t& place = numberedPlace(index, number);
      if (place == 0 || replacesHeld(index, entry, index.entries[place - 1])) {
        place = static_cast<std::uint32_t>(position + 1);
      }
      continue;
    }
    const SoughtName sought = soughtName(name);
    EntrySlot& slot = index.slots[slotFor(index, sought)];
    const std::size_t held = heldBy(index, slot);
    if (held == 0 || replacesHeld(index, entry, index.entries[held - 1])) {
      slot.packed = packedSlot(index.slotCount - 1, position, sought.hash);
    }
  }
}

// Where modes are the file system's own and checked on this machine. On a
// network or FUSE file system a server may decide otherwise.
bool enforcesModes(int directory) {
  struct statfs system {};
  if (fstatfs(directory, &system) != 0) return false;
  switch (static_cast<unsigned long>(system.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case REISERFS_SUPER_MAGIC:
    case MSDOS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

// Twice the C library's 32 KB, taken only while a directory is read: a
// directory of 32,000 messages is read in about 16 calls.
constexpr std::size_t directoryReadSize = 64 * 1024;

EntryType typeFromDirent(unsigned char direntType) {
  switch (direntType) {
    case DT_REG: return EntryType::regular;
    case DT_DIR: return EntryType::directory;
    case DT_LNK: return EntryType::link;
    case DT_UNKNOWN: return EntryType::unknown;
    default: return EntryType::special;
  }
}

// Puts a name into its entry, or a longer one into the index's names.
DirectoryEntry newEntry(DirectoryIndex& index, const char* name, std::size_t size, EntryType type) {
  DirectoryEntry entry;
  entry.type = type;
  if (size <= inlineNameLimit) {
    std::memcpy(entry.inlineName, name, size);  // the NUL and the rest are zeros already
    entry.nameLength = static_cast<std::uint8_t>(size);
    entry.nameOffset = 0x80000000u | (index.inlineNames++ & 0x7FFFFFFFu);
    return entry;
  }
  const std::size_t room = size + 1;  // at most 1,025 for a name the kernel made or took
  if (index.nameBlocks.empty() || index.nameBlockUsed + room > nameBlockSize) {
    // Block numbers stay below the top bit of nameOffset, which marks a
    // short name's: past 2 GB of names the store is full, as memory is.
    if (index.nameBlocks.size() >= (std::size_t{1} << (31 - nameBlockBits))) throw std::bad_alloc();
    // Not cleared: only the bytes written are touched.
    index.nameBlocks.push_back(std::unique_ptr<char[]>(new char[nameBlockSize]));
    index.nameBlockUsed = 0;
  }
  char* const place = index.nameBlocks.back().get() + index.nameBlockUsed;
  std::memcpy(place, name, size);
  place[size] = '\0';
  entry.nameOffset = static_cast<std::uint32_t>(((index.nameBlocks.size() - 1) << nameBlockBits) | index.nameBlockUsed);
  entry.nameLength = static_cast<std::uint8_t>(size < longNameLength ? size : longNameLength);
  index.nameBlockUsed += room;
  return entry;
}

// The length of a record's name without a search: the kernel pads each
// record after the name's NUL to a multiple of eight bytes, so the NUL is
// the first zero among its last eight, and every byte before it is the
// name's (a name holds no NUL).
std::size_t recordNameLength(const dirent64& record) {
  const std::size_t room = record.d_reclen - offsetof(dirent64, d_name);
  std::uint64_t last = wordAt(reinterpret_cast<const char*>(&record) + record.d_reclen - 8);
  if (room < 8) last |= ~std::uint64_t{0} >> (8 * room);  // the bytes before the name
  const std::uint64_t zeros = (last - byteOnes) & ~last & byteHighs;
  return room - 8 + static_cast<std::size_t>(std::countr_zero(zeros)) / 8;
}

// The entry of a short name in a record, its bytes taken as two words:
// those past the name, of the next record or none, are masked off.
DirectoryEntry shortEntry(DirectoryIndex& index, const char* name, std::size_t size, EntryType type) {
  static_assert(inlineNameLimit == 9);
  std::uint64_t first = wordAt(name);
  std::uint64_t second = static_cast<unsigned char>(name[8]);
  if (size < 8) first &= (std::uint64_t{1} << (8 * size)) - 1;
  if (size < 9) second = 0;
  DirectoryEntry entry;
  for (std::size_t i = 0; i < 8; ++i) entry.inlineName[i] = static_cast<char>(first >> (8 * i));
  entry.inlineName[8] = static_cast<char>(second);
  entry.nameLength = static_cast<std::uint8_t>(size);
  entry.type = type;
  entry.nameOffset = 0x80000000u | (index.inlineNames++ & 0x7FFFFFFFu);
  return entry;
}

// The kinds an open or stat of a directory answers with.
ErrorKind directoryErrorKind(int error) {
  if (error == ENOENT || error == ENOTDIR || error == ELOOP) return ErrorKind::pathNotFound;
  return errorKindForErrno(error);
}

}  // namespace

ErrorKind openDirectory(int parent, const char* name, int& handle, bool& readable, LinkOnTheWay links) {
  const int linkFlag = links == LinkOnTheWay::refuse ? O_NOFOLLOW : 0;
  readable = true;
  do {
    handle = openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | linkFlag);
  } while (handle < 0 && errno == EINTR);
  if (handle < 0 && (errno == EACCES || errno == EPERM)) {
    // One that may be entered but not read: names in it are still opened
    // relative to it.
    readable = false;
    do {
      handle = openat(parent, name, O_PATH | O_DIRECTORY | O_CLOEXEC | linkFlag);
    } while (handle < 0 && errno == EINTR);
  }
  return handle < 0 ? directoryErrorKind(errno) : ErrorKind::none;
}

ErrorKind directoryIdentity(int handle, DirectoryIdentity& identity, std::uint64_t* byteSize) {
  struct stat status {};
  if (fstat(handle, &status) != 0) return directoryErrorKind(errno);
  identity = {status.st_dev, status.st_ino};
  if (byteSize != nullptr) *byteSize = status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
  return ErrorKind::none;
}

namespace {

// Room for as many entries as a directory of this size can hold, so that
// the entries never move while they are read and their memory is touched
// once: a record takes 12 bytes at least on ext4 and XFS, tmpfs counts 20
// for one. Where a file system counts less, the entries grow as before;
// room never written is address space only.
std::size_t entryRoomFor(std::uint64_t directoryBytes) {
  constexpr std::uint64_t mostEntries = std::uint64_t{1} << 20;
  return static_cast<std::size_t>(std::min<std::uint64_t>(directoryBytes / 12, mostEntries));
}

}  // namespace

ErrorKind readDirectoryIndex(int handle, DirectoryIndex& index, std::uint64_t byteSize) {
  index.entries.clear();
  index.entries.reserve(entryRoomFor(byteSize));
  index.nameBlocks.clear();
  index.nameBlockUsed = 0;
  index.slots.reset();
  index.slotCount = 0;
  index.numbered.reset();
  // The kernel's records straight into the entries, many at a call: the C
  // library's stream would copy each and take a call per 32 KB.
  // Room past the records for a short name's bytes to be taken as words.
  const std::unique_ptr<char[]> records(new char[directoryReadSize + 16]);
  int readError = 0;
  for (;;) {
    const ssize_t got = getdents64(handle, records.get(), directoryReadSize);
    if (got <= 0) {
      // As the C library reads it: a directory deleted while it is read
      // has simply ended.
      if (got < 0 && errno != ENOENT) readError = errno;
      break;
    }
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
      const auto* record = reinterpret_cast<const dirent64*>(records.get() + at);
      at += record->d_reclen;
      // Hidden names and the dot entries left out; an inode of 0 is no
      // entry at all, as the C library skips it.
      if (record->d_ino == 0 || record->d_name[0] == '.') continue;
      const std::size_t size = recordNameLength(*record);
      const EntryType type = typeFromDirent(record->d_type);
      if (size <= inlineNameLimit) {
        index.entries.push_back(shortEntry(index, record->d_name, size, type));
      } else {
        index.entries.push_back(newEntry(index, record->d_name, size, type));
      }
    }
  }
  if (readError == EACCES || readError == EPERM) {
    // Entered but not to be read after all (a file system that refuses at
    // the read, not at the open): its names are used as the program
    // spells them, and its listing is refused.
    index.entries.clear();
    index.nameBlocks.clear();
    index.handle = handle;
    index.state = IndexState::unreadable;
    return ErrorKind::none;
  }
  if (readError != 0) {
    close(handle);
    index.entries.clear();
    index.nameBlocks.clear();
    return errorKindForErrno(readError);
  }
  index.handle = handle;
  index.modesEnforcedByKernel = enforcesModes(handle);
  placeReadEntries(index);
  index.state = IndexState::listed;
  return ErrorKind::none;
}

void closeDirectoryHandle(DirectoryIndex& index) {
  if (index.handle >= 0) close(index.handle);
  index.handle = -1;
}

int messageNameNumber(std::string_view name) {
  // "0.MSG" to "32767.MSG": a number, a dot, M S G in either case.
  const std::size_t size = name.size();
  if (size < 5 || size > 9) return -1;
  const std::size_t digits = size - 4;
  const char* const text = name.data();
  if (text[digits] != '.' || (text[digits + 1] & 0xDF) != 'M' || (text[digits + 2] & 0xDF) != 'S' ||
      (text[digits + 3] & 0xDF) != 'G') {
    return -1;
  }
  if (digits > 1 && text[0] == '0') return -1;  // a leading zero: another spelling of the number
  int number = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    number = number * 10 + (text[i] - '0');
  }
  return number < static_cast<int>(numberedNames) ? number : -1;
}

DirectoryEntry* findEntry(DirectoryIndex& index, std::string_view component) {
  std::size_t held = 0;
  if (const int number = messageNameNumber(component); number >= 0) {
    if (index.numbered) held = index.numbered[static_cast<std::size_t>(number)];
  } else if (index.slotCount != 0) {
    held = heldBy(index, index.slots[slotFor(index, soughtName(component))]);
  }
  if (held == 0) return nullptr;
  DirectoryEntry& entry = index.entries[held - 1];
  return entry.type == EntryType::gone ? nullptr : &entry;
}

void settleEntryType(const DirectoryIndex& index, DirectoryEntry& entry) {
  if (entry.type != EntryType::unknown) return;
  struct stat status {};
  if (fstatat(index.handle, entryNameText(index, entry), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    entry.type = EntryType::gone;  // gone since the read
  } else if (S_ISREG(status.st_mode)) {
    entry.type = EntryType::regular;
  } else if (S_ISDIR(status.st_mode)) {
    entry.type = EntryType::directory;
  } else if (S_ISLNK(status.st_mode)) {
    entry.type = EntryType::link;
  } else {
    entry.type = EntryType::special;
  }
}

void addRegularEntry(DirectoryIndex& index, std::string_view name) {
  // Positions of any entry must fit below the hash table's mask.
  if (index.slotCount < (index.entries.size() + 1) * 2) resizeSlots(index, index.entries.size() + 1);
  if (const int number = messageNameNumber(name); number >= 0) {
    std::uint32_t& place = numberedPlace(index, number);
    if (place != 0) {
      // Deleted earlier in this run and made again, as below.
      DirectoryEntry& entry = index.entries[place - 1];
      if (entry.type == EntryType::gone) entry = newEntry(index, name.data(), name.size(), EntryType::regular);
      return;
    }
    index.entries.push_back(newEntry(index, name.data(), name.size(), EntryType::regular));
    place = static_cast<std::uint32_t>(index.entries.size());
    return;
  }
  const SoughtName sought = soughtName(name);
  EntrySlot& slot = index.slots[slotFor(index, sought)];
  if (const std::size_t held = heldBy(index, slot); held != 0) {
    // The name was deleted earlier in this run and is made again; a
    // spelling still there stands for the name as before.
    DirectoryEntry& entry = index.entries[held - 1];
    if (entry.type == EntryType::gone) entry = newEntry(index, name.data(), name.size(), EntryType::regular);
    return;
  }
  index.entries.push_back(newEntry(index, name.data(), name.size(), EntryType::regular));
  slot.packed = packedSlot(index.slotCount - 1, index.entries.size() - 1, sought.hash);
}

void markEntryGone(DirectoryEntry& entry) { entry.type = EntryType::gone; }

EntryPattern entryPattern(std::string_view pattern) {
  EntryPattern split;
  split.parts = splitDosPattern(pattern);
  const std::string_view base = split.parts.base;
  const std::string_view extension = split.parts.extension;
  // A part that begins with '*' takes every name's part.
  if (base.empty() || base[0] != '*') return split;
  if (!extension.empty() && extension[0] == '*') {
    split.shape = EntryPattern::Shape::everything;
  } else if (!extension.empty() && extension.size() < 8 && !hasWildcardCharacter(extension)) {
    // An extension without a dot (the split was at the last one) is the
    // name's own exactly when the name ends in a dot and it.
    char dotted[8] = {'.'};
    extension.copy(dotted + 1, extension.size());
    split.dotExtensionWord = upperCaseWord(restWord(dotted, 0, extension.size() + 1));
    for (std::size_t i = 0; i <= extension.size(); ++i) {
      const auto byte = static_cast<unsigned char>(split.dotExtensionWord >> (8 * i));
      split.dotExtensionMask |= std::uint64_t{byte >= 'A' && byte <= 'Z' ? 0xDFu : 0xFFu} << (8 * i);
    }
    split.shape = EntryPattern::Shape::extension;
  }
  return split;
}

namespace {

[[gnu::always_inline]] inline bool endsInExtension(const EntryPattern& pattern, std::string_view name) {
  const std::size_t tail = pattern.parts.extension.size() + 1;
  if (name.size() < tail) return false;
  // A letter of either case, any other byte only as itself.
  return (restWord(name.data(), name.size() - tail, name.size()) & pattern.dotExtensionMask) == pattern.dotExtensionWord;
}

}  // namespace

void matchEntries(const DirectoryIndex& index, const EntryPattern& pattern, std::vector<std::uint32_t>& positions) {
  const std::size_t count = index.entries.size();
  for (std::size_t i = 0; i < count; ++i) {
    const DirectoryEntry& entry = index.entries[i];
    if (entry.type == EntryType::gone) continue;
    bool matches;
    switch (pattern.shape) {
      case EntryPattern::Shape::everything: matches = true; break;
      case EntryPattern::Shape::extension: matches = endsInExtension(pattern, entryName(index, entry)); break;
      default: matches = matchesDosPattern(pattern.parts, entryName(index, entry)); break;
    }
    if (matches) positions.push_back(static_cast<std::uint32_t>(i));
  }
}

}  // namespace dravolk
