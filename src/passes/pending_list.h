// DV.$$$, the pending-list file that carries the Init pass's selection to
// the passes after it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "control/files.h"
#include "control/path_list.h"

namespace dravolk {

struct Run;  // control/run_context.h

inline constexpr std::string_view pendingListName = "DV.$$$";
inline constexpr std::string_view noneMarker = "NONE";

// The longest entry held as it is read. A name that passes the name check
// completes to 129 characters at most, and Init writes no longer line (it
// refuses such a directory with 64); a hand-made list may hold lines of
// any length. A longer entry is held as its first bytes and the mark, byte
// 26, which no entry read holds (it ends the data) and which the name check
// refuses with 64: the entry fails at its own slot, as a name too long does.
inline constexpr std::size_t longestListEntry = 1024;
inline constexpr char overlongEntryMark = 26;

// Replaces DV.$$$ with one path per line, or the line NONE when there is none.
void writePendingList(Run& run, const std::vector<std::string>& paths);

enum class PendingListOutcome { listed, none };

// Reads every entry into slots 1..L of the list (cut to L) and closes the
// file; `none` as soon as an entry reads NONE. A file without entries
// raises 9.
PendingListOutcome readPendingList(Run& run, PathList& paths, int& entryCount);
// One entry by the entry rules, held as told at longestListEntry; 62 when
// only blanks are left.
std::string readListEntry(Run& run, FileNumber file);
// The end of data: no byte left, or the next byte is 26.
bool atEndOfData(Run& run, FileNumber file);

// Whether the line, written with CR LF, reads back by the entry rules as
// the same text: no byte that ends or drops out of an entry, nothing the
// reader trims, not NONE, not longer than an entry is held.
bool readsBackAsListed(std::string_view line);

bool fileExists(Run& run, std::string_view name);
void deleteFile(Run& run, std::string_view name);

}  // namespace dravolk
