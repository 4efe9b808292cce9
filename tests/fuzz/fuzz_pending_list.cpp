// DV.$$$ as any bytes at all: the reader must end with the entries that the
// entry rules give, or with 9 or 62, and read them the same across its
// read-ahead boundary, wherever that falls (the reader runs again with
// blocks of 1, 2 and 5 bytes). The rules are read a second time here,
// plainly, byte by byte over the whole file, each entry whole until it is
// cut to what the reader holds, and the readings must agree. Init's test
// of whether a line reads back as written is checked against the same
// rules.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_run.h"
#include "passes/pending_list.h"

namespace {

using namespace dravolk;

struct Reading {
  int failure = 0;
  bool none = false;
  std::vector<std::string> entries;
};

Reading readByTheRules(const std::string& bytes) {
  Reading reading;
  std::size_t at = 0;
  const auto atEnd = [&] { return at >= bytes.size() || bytes[at] == 26; };
  const auto lineFeedAfterReturn = [&] {
    if (at < bytes.size() && bytes[at] == '\n') ++at;
  };
  while (!atEnd()) {
    while (!atEnd() && bytes[at] == ' ') ++at;
    if (atEnd()) {
      reading.failure = failure::inputPastEndOfFile;
      return reading;
    }
    std::string text;
    if (bytes[at] == '"') {
      ++at;
      while (!atEnd()) {
        const char byte = bytes[at++];
        if (byte == '"') break;
        if (byte != '\0') text += byte;
      }
      while (!atEnd() && bytes[at] == ' ') ++at;
      if (!atEnd() && bytes[at] == ',') {
        ++at;
      } else if (!atEnd() && bytes[at] == '\r') {
        ++at;
        lineFeedAfterReturn();
      }
    } else {
      bool afterLineFeed = false;
      while (!atEnd()) {
        const char byte = bytes[at++];
        if (byte == '\n') {
          afterLineFeed = true;
        } else if (byte == '\r' && afterLineFeed) {
          afterLineFeed = false;
        } else if (byte == ',') {
          break;
        } else if (byte == '\r') {
          lineFeedAfterReturn();
          break;
        } else {
          afterLineFeed = false;
          if (byte != '\0') text += byte;
        }
      }
      const std::size_t first = text.find_first_not_of(" \t");
      text = first == std::string::npos ? std::string() : text.substr(first);
      const std::size_t last = text.find_last_not_of(' ');
      text = last == std::string::npos ? std::string() : text.substr(0, last + 1);
    }
    if (text.size() > longestListEntry) text = text.substr(0, longestListEntry) + overlongEntryMark;
    if (text == "NONE") {
      reading.none = true;
      return reading;
    }
    reading.entries.push_back(text);
  }
  if (reading.entries.empty()) reading.failure = failure::subscriptOutOfRange;
  return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const Reading expected = readByTheRules(bytes);
  // The same bytes as one line that Init might write: Init's test of a
  // line must say what the rules read back.
  const Reading asLine = readByTheRules(bytes + "\r\n");
  const bool givesItBack = asLine.failure == 0 && !asLine.none && asLine.entries == std::vector<std::string>{bytes};
  FUZZ_CHECK(readsBackAsListed(bytes) == givesItBack);
  for (const std::size_t readAhead : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{5}}) {
    testing::MemoryFileSystem fileSystem;
    fileSystem.putFile("C:\\DV.$$$", bytes);
    PathList paths = createPathList();
    int entryCount = -1;
    PendingListOutcome outcome = PendingListOutcome::listed;
    const fuzz::PieceResult result = fuzz::runPiece(
        fileSystem, [&](Run& run) { outcome = readPendingList(run, paths, entryCount); },
        readAhead != 0 ? readAhead : usualFirstReadAhead);

    FUZZ_CHECK(result.exitCode == -1);
    FUZZ_CHECK(result.failure == expected.failure);
    FUZZ_CHECK(fileSystem.openHandleCount() == 0);
    FUZZ_CHECK(fileSystem.file("C:\\DV.$$$")->bytes == bytes);
    if (result.failure != 0) continue;
    FUZZ_CHECK((outcome == PendingListOutcome::none) == expected.none);
    if (expected.none) continue;
    FUZZ_CHECK(entryCount == static_cast<int>(expected.entries.size()));
    FUZZ_CHECK(paths.slots == expected.entries);
  }
  return 0;
}
