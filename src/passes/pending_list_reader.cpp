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
void skipLineFeedAfterReturn(FileNumber file) {
  if (peekByte(file) == lineFeed) readByte(file);
}

std::string readQuotedEntry(FileNumber file) {
  std::string text;
  while (!atEndOfData(file)) {
    const int byte = readByte(file);
    if (byte == quote) break;
    if (byte != nul) text += static_cast<char>(byte);
  }
  while (!atEndOfData(file) && peekByte(file) == blank) readByte(file);
  if (atEndOfData(file)) return text;
  const int next = peekByte(file);
  if (next == comma) {
    readByte(file);
  } else if (next == carriageReturn) {
    readByte(file);
    skipLineFeedAfterReturn(file);
  }
  // Any other byte begins the next entry.
  return text;
}

std::string readUnquotedEntry(FileNumber file) {
  std::string text;
  bool afterLineFeed = false;
  while (!atEndOfData(file)) {
    const int byte = readByte(file);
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
    if (byte == comma) break;
    if (byte == carriageReturn) {
      skipLineFeedAfterReturn(file);
      break;
    }
    if (byte != nul) text += static_cast<char>(byte);
  }
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == blank) --end;  // trailing tabs stay
  text.resize(end);
  std::size_t first = 0;
  while (first < text.size() && (text[first] == blank || text[first] == tab)) ++first;
  text.erase(0, first);
  return text;
}

}  // namespace

bool atEndOfData(FileNumber file) {
  const int next = peekByte(file);
  return next < 0 || next == endOfFileMark;
}

std::string readListEntry(FileNumber file) {
  for (;;) {
    if (atEndOfData(file)) raiseFailure(failure::inputPastEndOfFile);
    if (peekByte(file) != blank) break;
    readByte(file);
  }
  if (peekByte(file) == quote) {
    readByte(file);
    return readQuotedEntry(file);
  }
  return readUnquotedEntry(file);
}

PendingListOutcome readPendingList(PathList& paths, int& entryCount) {
  const FileNumber file = openFileChecked(pendingListName, OpenMode::reading);
  int slot = 1;
  while (!atEndOfData(file)) {
    std::string entry = readListEntry(file);
    if (entry == noneMarker) {
      closeFileChecked(file);
      return PendingListOutcome::none;
    }
    if (slot > slotCount(paths)) growTextList(paths, pathListStep);
    slotAt(paths, slot) = std::move(entry);
    if (slot == slotCount(paths)) growTextList(paths, pathListStep);
    ++slot;
  }
  // Every message pass works on a closed list.
  closeFileChecked(file);
  cutTextList(paths, slot - 1);
  entryCount = slot - 1;
  return PendingListOutcome::listed;
}

bool fileExists(std::string_view name) { return lookUpOrdinaryFile(name); }

void deleteFile(std::string_view name) { deleteFileChecked(name); }

}  // namespace dravolk
