#include <array>
#include <string>

#include "control/failure.h"
#include "control/files.h"
#include "control/path_list.h"
#include "passes/pending_list.h"

namespace dravolk {

namespace {

constexpr int blank = ' ';
constexpr int tab = '\t';
constexpr int quote = '"';
constexpr int comma = ',';
constexpr int carriageReturn = '\r';
constexpr int lineFeed = '\n';
constexpr int nul = 0;
constexpr int endOfFileMark = 26;

// Consumes a LF standing right behind a CR that was just read.
void skipLineFeedAfterReturn(Run& run, FileNumber file) {
  if (peekByte(run, file) == lineFeed) readByte(run, file);
}

// The bytes that need a rule of their own inside an entry; every other
// byte is text. The entries are scanned in place, a run of text at a time.
enum EntryByte : unsigned char { text, stopsQuoted = 1, stopsUnquoted = 2 };

constexpr std::array<unsigned char, 256> entryBytes = [] {
  std::array<unsigned char, 256> table{};
  table[nul] = stopsQuoted | stopsUnquoted;
  table[endOfFileMark] = stopsQuoted | stopsUnquoted;
  table[quote] = stopsQuoted;
  table[comma] = stopsUnquoted;
  table[carriageReturn] = stopsUnquoted;
  table[lineFeed] = stopsUnquoted;
  return table;
}();

// How many bytes from the start are text for an entry of this kind.
std::size_t textRun(std::string_view bytes, unsigned char stops) {
  std::size_t length = 0;
  while (length < bytes.size() && (entryBytes[static_cast<unsigned char>(bytes[length])] & stops) == 0) ++length;
  return length;
}

// The text of one entry as it is read, held to longestListEntry bytes:
// what lies beyond is only looked at, for whether the entry is longer.
class EntryText {
 public:
  // An unquoted entry loses its leading blanks and tabs, dropped as they
  // come so that they take no room, and its trailing blanks.
  explicit EntryText(bool unquoted) : unquoted_(unquoted) {}

  void append(std::string_view bytes) {
    if (unquoted_ && text_.empty()) {
      std::size_t first = 0;
      while (first < bytes.size() && (bytes[first] == blank || bytes[first] == tab)) ++first;
      bytes.remove_prefix(first);
    }
    const std::size_t room = longestListEntry - text_.size();
    if (bytes.size() <= room) {
      text_.append(bytes);
      return;
    }
    text_.append(bytes.substr(0, room));
    if (longer_) return;
    // Blanks past the bound may still be trailing ones, which go; anything
    // else there makes the entry longer than the bound.
    const std::string_view beyond = bytes.substr(room);
    longer_ = !unquoted_ || beyond.find_first_not_of(static_cast<char>(blank)) != std::string_view::npos;
  }

  // The entry: its text, trailing blanks removed from an unquoted one; an
  // entry longer than the bound is its first bytes and the mark.
  std::string take() {
    if (longer_) {
      text_ += overlongEntryMark;
      return std::move(text_);
    }
    if (unquoted_) {
      std::size_t end = text_.size();
      while (end > 0 && text_[end - 1] == blank) --end;  // trailing tabs stay
      text_.resize(end);
    }
    return std::move(text_);
  }

 private:
  std::string text_;
  bool unquoted_;
  bool longer_ = false;
};

std::string readQuotedEntry(Run& run, FileNumber file) {
  EntryText text(false);
  for (;;) {
    const std::string_view bytes = peekBytes(run, file);
    if (bytes.empty()) break;
    const std::size_t textLength = textRun(bytes, stopsQuoted);
    text.append(bytes.substr(0, textLength));
    skipBytes(run, file, textLength);
    if (textLength < bytes.size()) {
      const int byte = static_cast<unsigned char>(bytes[textLength]);
      if (byte == endOfFileMark) break;
      skipBytes(run, file, 1);
      if (byte == quote) break;
      // A NUL is left out.
    }
  }
  while (!atEndOfData(run, file) && peekByte(run, file) == blank) readByte(run, file);
  if (atEndOfData(run, file)) return text.take();
  const int next = peekByte(run, file);
  if (next == comma) {
    readByte(run, file);
  } else if (next == carriageReturn) {
    readByte(run, file);
    skipLineFeedAfterReturn(run, file);
  }
  // Any other byte begins the next entry.
  return text.take();
}

std::string readUnquotedEntry(Run& run, FileNumber file) {
  EntryText text(true);
  bool afterLineFeed = false;
  for (bool ended = false; !ended;) {
    const std::string_view bytes = peekBytes(run, file);
    if (bytes.empty()) break;
    const std::size_t textLength = textRun(bytes, stopsUnquoted);
    if (textLength > 0) {
      text.append(bytes.substr(0, textLength));
      skipBytes(run, file, textLength);
      afterLineFeed = false;
      if (textLength == bytes.size()) continue;
    }
    const int byte = static_cast<unsigned char>(bytes[textLength]);
    if (byte == endOfFileMark) break;
    skipBytes(run, file, 1);
    if (byte == lineFeed) {
      // Only a CR ends a line of the list, as the DOS program read it: a LF
      // is dropped, and so is a CR right behind it.
      afterLineFeed = true;
      continue;
    }
    if (byte == carriageReturn && afterLineFeed) {
      afterLineFeed = false;
      continue;
    }
    afterLineFeed = false;
    if (byte == comma) {
      ended = true;
    } else if (byte == carriageReturn) {
      skipLineFeedAfterReturn(run, file);
      ended = true;
    }
    // A NUL is dropped.
  }
  return text.take();
}

}  // namespace

bool atEndOfData(Run& run, FileNumber file) {
  const int next = peekByte(run, file);
  return next < 0 || next == endOfFileMark;
}

std::string readListEntry(Run& run, FileNumber file) {
  for (;;) {
    if (atEndOfData(run, file)) raiseFailure(failure::inputPastEndOfFile);
    if (peekByte(run, file) != blank) break;
    readByte(run, file);
  }
  if (peekByte(run, file) == quote) {
    readByte(run, file);
    return readQuotedEntry(run, file);
  }
  return readUnquotedEntry(run, file);
}

namespace {

// The length of a usual line at the start of `bytes`, as readListEntry
// takes it: text that neither starts with a blank, a tab or a quote nor
// ends with a blank, then CR LF, all of it read ahead; 0 for any other.
std::size_t usualLineLength(std::string_view bytes) {
  if (bytes.empty()) return 0;
  const char first = bytes.front();
  if (first == blank || first == tab || first == quote) return 0;
  const std::size_t textLength = textRun(bytes, stopsUnquoted);
  if (textLength == 0 || bytes[textLength - 1] == blank || textLength + 1 >= bytes.size() ||
      bytes[textLength] != carriageReturn || bytes[textLength + 1] != lineFeed) {
    return 0;
  }
  return textLength;
}

}  // namespace

PendingListOutcome readPendingList(Run& run, PathList& paths, int& entryCount) {
  OpenedFile list = openFile(run, pendingListName, OpenMode::reading);
  const FileNumber file = list.number();
  // No list passes 32,767 slots: room for them all is taken as address
  // space at once, so that growing never copies the list and its memory
  // is touched once, as the entries come.
  paths.slots.reserve(32767);
  int slot = 1;
  // Puts one entry into its slot as the list grows; false for NONE.
  const auto take = [&paths, &slot](std::string_view entry) {
    if (entry == noneMarker) return false;
    if (slot > slotCount(paths)) growTextList(paths, pathListStep);
    std::string& held = slotAt(paths, slot);
    if (entry.size() <= longestListEntry) {
      held.assign(entry);
    } else {
      held.reserve(longestListEntry + 1);  // one allocation of the held size
      held.assign(entry.data(), longestListEntry);
      held += overlongEntryMark;
    }
    if (slot == slotCount(paths)) growTextList(paths, pathListStep);
    ++slot;
    return true;
  };
  while (!atEndOfData(run, file)) {
    // The usual lines straight from the bytes read ahead, then one entry
    // by the general rules.
    const std::string_view bytes = peekBytes(run, file);
    std::size_t used = 0;
    for (std::size_t length; (length = usualLineLength(bytes.substr(used))) != 0;) {
      if (!take(bytes.substr(used, length))) {
        list.close();
        return PendingListOutcome::none;
      }
      used += length + 2;
      if (used < bytes.size() && bytes[used] == endOfFileMark) break;
    }
    skipBytes(run, file, used);
    if (used != 0) continue;
    if (!take(readListEntry(run, file))) {
      list.close();
      return PendingListOutcome::none;
    }
  }
  // Every message pass works on a closed list.
  list.close();
  cutTextList(paths, slot - 1);
  entryCount = slot - 1;
  return PendingListOutcome::listed;
}

bool readsBackAsListed(std::string_view line) {
  if (line.size() > longestListEntry || textRun(line, stopsUnquoted) != line.size() || line == noneMarker) {
    return false;
  }
  if (line.empty()) return true;
  const char first = line.front();
  return first != blank && first != tab && first != quote && line.back() != blank;
}

bool fileExists(Run& run, std::string_view name) { return lookUpOrdinaryFile(run, name); }

void deleteFile(Run& run, std::string_view name) { deleteFileChecked(run, name); }

}  // namespace dravolk
