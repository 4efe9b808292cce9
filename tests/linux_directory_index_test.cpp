// The directory index on its own: names short enough to lie in their entry
// and longer ones, case twins on both sides of that limit, directories read
// in many calls, and the quick forms of the usual listing patterns against
// the DOS rule itself.
#include "platform/linux/linux_directory_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/dos_rules.h"
#include "support/scratch_directory.h"

namespace dravolk {
namespace {

namespace fs = std::filesystem;

using testing::ScratchDirectory;

void makeFile(const ScratchDirectory& scratch, const std::string& name) {
  std::ofstream file(scratch.path() / name, std::ios::binary);
  file << name;
  ASSERT_TRUE(file.good()) << name;
}

// The index of the scratch directory, read as the file system reads it.
struct ReadIndex {
  DirectoryIndex index;
  explicit ReadIndex(const ScratchDirectory& scratch) {
    int handle = -1;
    bool readable = false;
    EXPECT_EQ(openDirectory(AT_FDCWD, scratch.path().c_str(), handle, readable, LinkOnTheWay::follow), ErrorKind::none);
    EXPECT_TRUE(readable);
    EXPECT_EQ(readDirectoryIndex(handle, index), ErrorKind::none);
  }
  ~ReadIndex() { closeDirectoryHandle(index); }

  // The name a spelling finds, "" for none.
  std::string found(const std::string& spelling) {
    const DirectoryEntry* entry = findEntry(index, spelling);
    return entry == nullptr ? "" : std::string(entryName(index, *entry));
  }
  // The names not gone, in the directory's order.
  std::vector<std::string> listed() const {
    std::vector<std::string> names;
    for (const DirectoryEntry& entry : index.entries) {
      if (entry.type == EntryType::gone) continue;
      names.emplace_back(entryName(index, entry));
      EXPECT_EQ(std::string(entryNameText(index, entry)), names.back()) << "the text ends in a NUL";
    }
    return names;
  }
};

std::string upperCased(std::string text) {
  for (char& c : text) c = upperCaseAscii(c);
  return text;
}

// Names of every length around the limit of a name held in its entry, and
// up to the longest a Linux file system takes; each twice or three times
// in other cases, so that one of them must stand for all.
TEST(DirectoryIndexNames, TwinsOfEveryLengthKeepTheFirstInByteOrder) {
  ScratchDirectory scratch;
  std::vector<std::vector<std::string>> twins;
  std::vector<std::size_t> lengths;
  for (std::size_t length = 1; length <= 33; ++length) lengths.push_back(length);
  for (const std::size_t length : {64u, 200u, 254u, 255u}) lengths.push_back(length);
  for (const std::size_t length : lengths) {
    std::string name(length, 'x');
    for (std::size_t i = 0; i < length; ++i) name[i] = "abcdefghijklmnopqrstuvwxyz0123456789"[i % 36];
    const std::string shouting = upperCased(name);
    std::string mixed = name;
    mixed[0] = shouting[0];
    twins.push_back({name, shouting, mixed});
    if (length == 1) twins.back().pop_back();  // the mixed one is the shouting one
    std::string other = name;  // a lone name of the same length, one byte apart
    other.back() = '_';
    twins.push_back({other});
  }
  for (const auto& spellings : twins) {
    for (const std::string& name : spellings) makeFile(scratch, name);
  }
  makeFile(scratch, ".hidden");

  ReadIndex read(scratch);
  std::set<std::string> expected;
  for (const auto& spellings : twins) {
    const std::string chosen = *std::min_element(spellings.begin(), spellings.end());
    expected.insert(chosen);
    for (const std::string& spelling : spellings) EXPECT_EQ(read.found(spelling), chosen) << spelling;
    EXPECT_EQ(read.found(upperCased(chosen)), chosen);
    EXPECT_EQ(read.found(chosen + "#"), "");
    EXPECT_EQ(read.found("#" + chosen.substr(1)), "");
  }
  EXPECT_EQ(read.found(".hidden"), "");
  const std::vector<std::string> listed = read.listed();
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), expected);
  EXPECT_EQ(listed.size(), expected.size());

  // The chosen one deleted: no other spelling takes its place, and the
  // program's own spelling, made again, stands for the name from then on.
  for (const auto& spellings : twins) {
    const std::string chosen = *std::min_element(spellings.begin(), spellings.end());
    markEntryGone(*findEntry(read.index, chosen));
    for (const std::string& spelling : spellings) EXPECT_EQ(read.found(spelling), "") << spelling;
    addRegularEntry(read.index, upperCased(chosen));
    for (const std::string& spelling : spellings) EXPECT_EQ(read.found(spelling), upperCased(chosen)) << spelling;
  }
  // Names made by the program, of every length, many enough to move the
  // entries and to grow the table: each keeps its own spelling.
  for (int n = 0; n < 3000; ++n) {
    addRegularEntry(read.index, std::to_string(n) + std::string(static_cast<std::size_t>(n % 40), 'Q') + ".MSG");
  }
  for (int n = 0; n < 3000; ++n) {
    const std::string name = std::to_string(n) + std::string(static_cast<std::size_t>(n % 40), 'Q') + ".MSG";
    ASSERT_EQ(read.found(name), name);
  }
  for (const auto& spellings : twins) {
    EXPECT_EQ(read.found(spellings.front()), upperCased(*std::min_element(spellings.begin(), spellings.end())));
  }
}

// Message names are found by their number, every other name through the
// hash: spellings of one name always on the same side, so that the case
// rule holds across the two, and names that only look like a message's
// kept apart from it.
TEST(DirectoryIndexNames, MessageNamesByNumberKeepTheCaseRule) {
  ScratchDirectory scratch;
  const std::vector<std::vector<std::string>> twins = {
      {"12.msg", "12.MSG", "12.Msg", "12.mSG"},
      {"012.msg"},                 // a leading zero: another name
      {"0.msg", "0.MSG"},
      {"32767.msg"},
      {"32768.msg", "32768.MSG"},  // past the numbered names
      {"99999.msg"},
      {"-1.msg"},
      {"12.msgx"},
      {"12.ms"},
      {"12..msg"},
      {"1a.msg", "1A.MSG"},
      {"13.M\xD3G"},               // no letter of either case
      {"7.msg"},
  };
  for (const auto& spellings : twins) {
    for (const std::string& name : spellings) makeFile(scratch, name);
  }
  EXPECT_EQ(messageNameNumber("12.MSG"), 12);
  EXPECT_EQ(messageNameNumber("32767.msg"), 32767);
  for (const char* other : {"012.MSG", "32768.MSG", "-1.MSG", "12.MSGX", "1A.MSG", "13.M\xD3G", "", ".MSG"}) {
    EXPECT_EQ(messageNameNumber(other), -1) << other;
  }

  ReadIndex read(scratch);
  for (const auto& spellings : twins) {
    const std::string chosen = *std::min_element(spellings.begin(), spellings.end());
    for (const std::string& spelling : spellings) EXPECT_EQ(read.found(upperCased(spelling)), chosen) << spelling;
  }
  EXPECT_EQ(read.found("8.MSG"), "");
  EXPECT_EQ(read.found("32766.MSG"), "");

  // The chosen spelling deleted: no twin comes back; made again in the
  // program's spelling, it stands for the name.
  markEntryGone(*findEntry(read.index, "12.MSG"));
  EXPECT_EQ(read.found("12.msg"), "");
  addRegularEntry(read.index, "12.MSG");
  EXPECT_EQ(read.found("12.msg"), "12.MSG");
  addRegularEntry(read.index, "8.MSG");
  EXPECT_EQ(read.found("8.msg"), "8.MSG");
  EXPECT_EQ(read.found("012.MSG"), "012.msg");
  const std::vector<std::string> listed = read.listed();
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "12.MSG"), 1);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "12.msg"), 0);
}

// More names than one call of the kernel returns, and more name bytes than
// one block holds: every one is read, once, with its own bytes.
TEST(DirectoryIndexNames, ALargeDirectoryIsReadWholeInManyCalls) {
  ScratchDirectory scratch;
  std::vector<std::string> names;
  for (int n = 0; n < 3000; ++n) {
    std::string name = std::to_string(n) + ".msg";
    if (n % 3 == 0) name = std::string(200 + n % 40, static_cast<char>('a' + n % 26)) + name;
    if (n % 7 == 0) name = "\xE4\x01 \t*?" + name;  // any byte but NUL and '/'
    names.push_back(name);
    makeFile(scratch, name);
  }
  ReadIndex read(scratch);
  std::vector<std::string> listed = read.listed();
  std::sort(listed.begin(), listed.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(listed, names);
  for (const std::string& name : names) ASSERT_EQ(read.found(upperCased(name)), name);
  EXPECT_GT(read.index.nameBlocks.size(), 1u);
}

// The quick forms of the usual patterns take exactly the names the DOS
// rule takes, for every pattern and name drawn from the bytes that matter:
// letters of both cases and their neighbours that do not fold, dots,
// wildcards, and bytes past 127.
TEST(EntryPatterns, MatchExactlyAsTheDosRule) {
  const std::string patternBytes = "*?.mMsSgGaA@`[{\xE1\xC1";
  const std::string nameBytes = ".mMsSgGaA@`[{\xE1\xC1x";
  std::mt19937 random(20261224);
  const auto draw = [&random](const std::string& bytes, std::size_t longest) {
    std::string text(std::uniform_int_distribution<std::size_t>(0, longest)(random), ' ');
    for (char& c : text) c = bytes[std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(random)];
    return text;
  };
  std::vector<std::string> patterns = {"*.MSG", "*.msg", "*.*", "*", "*.", ".MSG", "*.M", "*.MS",
                                       "*.ABCDEFG", "*.ABCDEFGH", "*X.MSG", "*.M?G", "*.MSG*", "?*.MSG",
                                       "**.MSG", "*.*.MSG", "*..MSG", "*.\xE1", "*.@", "*.`"};
  for (int i = 0; i < 3000; ++i) patterns.push_back("*." + draw(patternBytes, 8));
  for (int i = 0; i < 3000; ++i) patterns.push_back(draw(patternBytes, 10));
  std::vector<std::string> names = {"", ".", "..", ".MSG", "x.MSG", "x.msg", "x.MsG", "x.msg.", "x.msgx",
                                    "xmsg", "x.ms", "x.m", "a.b.msg", "msg", "MSG", "1.@", "1.`", "1.\xC1"};
  for (int i = 0; i < 400; ++i) names.push_back(draw(nameBytes, 20));
  for (int i = 0; i < 400; ++i) names.push_back(draw(nameBytes, 4) + ".msg");
  for (int i = 0; i < 200; ++i) names.push_back(draw(nameBytes, 12) + "." + draw("mMsSgG", 8));

  // Each name alone in an index, so that the listing's own match is asked
  // of it, whatever other names fold to the same capitals.
  std::vector<DirectoryIndex> alone(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) addRegularEntry(alone[i], names[i]);
  std::vector<std::uint32_t> positions;
  for (const std::string& pattern : patterns) {
    const EntryPattern quick = entryPattern(pattern);
    const DosPattern rule = splitDosPattern(pattern);
    for (std::size_t i = 0; i < names.size(); ++i) {
      positions.clear();
      matchEntries(alone[i], quick, positions);
      ASSERT_EQ(!positions.empty(), matchesDosPattern(rule, names[i]))
          << "pattern \"" << pattern << "\", name \"" << names[i] << "\"";
    }
  }
  EXPECT_EQ(entryPattern("*.MSG").shape, EntryPattern::Shape::extension);
  EXPECT_EQ(entryPattern("*.*").shape, EntryPattern::Shape::everything);
}

}  // namespace
}  // namespace dravolk
