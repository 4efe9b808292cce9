// Random netmail directories, from fixed seeds: names in any case and with
// leading zeros, words, other extensions, duplicate numbers, short files,
// read-only files, a directory where a message might be. The program's Init
// is checked against a small model of the selection written here, and the
// Tweek, K and R passes that follow against the same model of what each may
// change: every file's bytes and mode, the console and the exit code.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/program.h"
#include "support/program_run.h"

namespace dravolk {
namespace {

using testing::consoleLines;
using testing::RunResult;
using testing::TempDir;
namespace fs = std::filesystem;

// Builds a directory in memory from each seed, lays it out on disk and runs the real program over
// it pass by pass. modelInit and modelListPass touch no disk: they turn a Directory into a
// Predicted, which expectRun holds against the console, the exit code, the files and the list.
// After Init the directory is read back before the robot's marks, and again before the last pass,
// so each prediction starts from what is really there. The list text Init should have written
// feeds both later passes. One generator per seed is drawn from in a fixed order, so a seed number
// is enough to repeat a case.
constexpr std::size_t headerSize = 190;

// ---------------------------------------------------------------------------
// The model's directory: what NET holds, by name as stored.

struct Entry {
  // A directory carries empty bytes and readOnly false in randomDirectory and readBack alike, so
  // two of them compare equal whatever their mode on disk.
  bool directory = false;
  std::string bytes;
  bool readOnly = false;
  bool operator==(const Entry&) const = default;
};
using Directory = std::map<std::string, Entry>;

// Folds ASCII letters only, independent of the locale; a byte such as 0xE4 passes through
// unchanged.
std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The entry a DOS name finds: its own spelling if present, otherwise the
// first spelling that differs only in case, in byte order.
const std::string* entryFor(const Directory& directory, const std::string& dosName) {
  // dosName must already be in upper case, since only the stored name is folded below. With
  // "1.msg" and "1.Msg" present, "1.MSG" finds "1.Msg", because 'M' sorts before 'm'. The pointer
  // returned is to the map's own key and lasts as long as that entry.
  const auto exact = directory.find(dosName);
  if (exact != directory.end()) return &exact->first;
  for (const auto& [name, entry] : directory) {
    if (upper(name) == dosName) return &name;
  }
  return nullptr;
}

bool isOrdinaryFile(const Directory& directory, const std::string& dosName) {
  const std::string* name = entryFor(directory, dosName);
  return name != nullptr && !directory.at(*name).directory;
}

// A file shorter than the header reads as if zeros followed it, and a longer one is cut. An empty
// file therefore has no attributes and an empty to-name, so it is listed but not selected.
std::string paddedHeader(const std::string& bytes) {
  std::string header = bytes.substr(0, std::min(bytes.size(), headerSize));
  header.resize(headerSize, '\0');
  return header;
}

// The low byte comes first: 0x04 at 186 and 0x01 at 187 give 0x0104. Without the casts a byte from
// 0x80 up could be negative and set all the higher bits.
unsigned attributesOf(const std::string& header) {
  return static_cast<unsigned char>(header[186]) | static_cast<unsigned char>(header[187]) << 8;
}

// The number a listed name reads as: an optional sign and digits from its
// first character, anything else 0; nullopt past 16 bits.
std::optional<int> messageNumber(const std::string& name) {
  // "7x.msg" reads as 7, "+5.msg" as 5 and "README.msg" as 0, because the digits end at the first
  // other character.
  std::size_t at = name[0] == '+' || name[0] == '-' ? 1 : 0;
  long value = 0;
  for (; at < name.size() && name[at] >= '0' && name[at] <= '9'; ++at) {
    // The cap keeps a long run of digits from overflowing, and 100000 is still past the 16-bit
    // range, so the check below turns it down.
    value = std::min(value * 10 + (name[at] - '0'), 100000L);
  }
  if (name[0] == '-') value = -value;
  if (value < -32768 || value > 32767) return std::nullopt;
  return static_cast<int>(value);
}

// Only the text behind the last dot counts, in any case: "1.mSg" is listed, "1.msgx" is not. A
// directory is left out here but can still be met when modelInit looks a number up.
bool listedByThePattern(const std::string& name, const Entry& entry) {
  const std::size_t dot = name.rfind('.');
  return !entry.directory && name[0] != '.' && dot != std::string::npos && upper(name.substr(dot + 1)) == "MSG";
}

// A blank stands where the minus sign would, and another follows the digits: 3 gives " 3 ", -3
// gives "-3 ".
std::string numberForm(long value) { return (value < 0 ? "-" : " ") + std::to_string(std::labs(value)) + " "; }

std::string trapLines(int number) {
  return consoleLines({"A Fatal error has occured please write down the number",
                       "Error Number " + std::to_string(number) + " <------Write down this number",
                       "Exiting with errorlevel 255"});
}

std::string banner() { return consoleLines({"", "", "Dravolk V1.4" + std::string(creditLine)}); }

struct Predicted {
  std::string output;  // after the banner
  int exitCode = 0;
  // The whole directory as it must stand after the pass, including entries the pass should not
  // touch.
  Directory net;
  std::optional<std::string> list;  // DV.$$$, nullopt for none
};

// ---------------------------------------------------------------------------
// The model of each pass.

Predicted modelInit(const Directory& net, const std::optional<std::string>& oldList) {
  const std::string scanning = consoleLines({"Scanning Netmail Directory.........."});
  // Filled in ahead for the failing returns, which only append their trap lines: a failed Init
  // changes no message and leaves an earlier list as it was.
  Predicted failed{scanning, 255, net, oldList};
  std::vector<int> numbers;
  // The test below compares addresses of map keys, so of "1.msg" and "1.Msg" just the second is
  // counted.
  for (const auto& [name, entry] : net) {
    // Of several spellings of one name the listing gives only the one a
    // look-up finds.
    if (!listedByThePattern(name, entry) || entryFor(net, upper(name)) != &name) continue;
    const std::optional<int> number = messageNumber(name);
    // One such name ends the run before any header is looked at, however many good messages lie
    // beside it.
    if (!number) {
      failed.output += trapLines(6);
      return failed;
    }
    numbers.push_back(*number);
  }
  // Number 0 is looked up even when nothing was listed, so a directory named "0.msg" standing
  // alone still ends in failure 75.
  if (numbers.empty()) numbers.push_back(0);
  // Sorting through reverse iterators puts the highest number first, which is the order of the
  // list. Duplicates stay: "1.msg" and "01.msg" give 1 twice.
  std::sort(numbers.rbegin(), numbers.rend());

  std::vector<std::string> selected;
  for (const int number : numbers) {
    // The look-up uses the number and not the listed name, so "01.msg" alone asks for "1.MSG" and
    // finds nothing, while beside "1.msg" it selects that file a second time.
    const std::string fileName = std::to_string(number) + ".MSG";
    const std::string* found = entryFor(net, fileName);
    if (found == nullptr) continue;  // reads as an all-zero header
    if (net.at(*found).directory) {
      failed.output += trapLines(75);
      return failed;
    }
    const std::string header = paddedHeader(net.at(*found).bytes);
    // Any one of these bits, 0x010C together, leaves the message out. The test stands before the
    // NUL check, so a skipped message with an unterminated name causes no failure 5.
    if ((attributesOf(header) & (4 | 8 | 256)) != 0) continue;
    const std::string field = header.substr(36, 36);
    const std::size_t nul = field.find('\0');
    if (nul == std::string::npos) {
      failed.output += trapLines(5);
      return failed;
    }
    // The name ends at its first NUL and loses blanks only: "  Vorn " becomes "VORN", while
    // "VORN\t" keeps its tab and does not match.
    std::string toName = upper(field.substr(0, nul));
    toName.erase(0, toName.find_first_not_of(' '));
    // For a name of nothing but blanks the line above has already emptied the string; here npos +
    // 1 wraps to 0, which erases nothing more.
    toName.erase(toName.find_last_not_of(' ') + 1);
    if (toName == "VORN") selected.push_back("NET\\" + std::to_string(number) + ".msg");
  }
  // Finding nothing is a success that still replaces an old list, with the single line NONE.
  if (selected.empty()) {
    return {scanning + consoleLines({"No Vorn Messages to proccess", "Exiting with errorlevel 0"}), 0, net,
            "NONE\r\n"};
  }
  std::string list;
  for (const std::string& path : selected) list += path + "\r\n";
  // The first count is of listed names, skipped and duplicate ones included; the second is of list
  // lines. "1.msg" to VORN with "01.msg" beside it reports 2 and 2.
  return {scanning + numberForm(static_cast<long>(numbers.size())) + consoleLines({" Netmail Messages Processed"}) +
              numberForm(static_cast<long>(selected.size())) +
              consoleLines({" Vorn Messages Processed", "Exiting with Errorlevel 1"}),
          1, net, list};
}

// Each entry must end in CR LF, as modelInit writes it, because the result of find is used without
// a check for npos. "NET\3.msg" ends at 9 and the next entry starts at 11.
std::vector<std::string> entriesOf(const std::string& list) {
  std::vector<std::string> entries;
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t end = list.find("\r\n", at);
    entries.push_back(list.substr(at, end - at));
    at = end + 2;
  }
  return entries;
}

// T, K or R over the list Init wrote.
Predicted modelListPass(char pass, const Directory& start, const std::string& list) {
  Predicted result{"", 0, start, list};
  if (list == "NONE\r\n") {
    result.output = pass == 'K' ? consoleLines({"0  Messages Killed", "Exiting with Errorlevel 0"})
                                : consoleLines({"No Vorn Messages to Proccess", "Exiting with Errorlevel 0"});
    // Tweek keeps the list for the passes after it; K and R end the cycle and remove it.
    if (pass != 'T') result.list.reset();
    return result;
  }
  const std::vector<std::string> entries = entriesOf(list);
  std::set<std::string> deleted;  // a name deleted stays gone for the run, whatever spellings remain
  for (const std::string& path : entries) {
    const std::string dosName = upper(path.substr(4));  // behind "NET\"
    // A skipped entry still counts in the closing line, which reports entries.size(): under K a
    // list naming 1.msg twice deletes once and reports 2.
    if (deleted.count(dosName) > 0 || !isOrdinaryFile(result.net, dosName)) continue;
    Entry& entry = result.net.at(*entryFor(result.net, dosName));
    // A read-only file stops the pass at once. Entries handled before it keep their changes, and
    // the list stays for every pass, K and R included.
    if (entry.readOnly) {
      result.output = trapLines(75);
      result.exitCode = 255;
      return result;
    }
    if (pass == 'K') {
      result.net.erase(*entryFor(result.net, dosName));
      deleted.insert(dosName);
      continue;
    }
    // Both T and R write the full header back, so a file of 100 bytes grows to 190 with zeros.
    // Text from byte 190 on is kept as it was.
    std::string header = paddedHeader(entry.bytes);
    // Clears the bit markSomeReceived sets and no other; R writes the header back with its values
    // unchanged.
    if (pass == 'T') header[186] = static_cast<char>(header[186] & ~4);
    entry.bytes = header + (entry.bytes.size() > headerSize ? entry.bytes.substr(headerSize) : "");
  }
  if (pass != 'T') result.list.reset();
  result.output = numberForm(static_cast<long>(entries.size())) +
                  consoleLines({pass == 'K' ? "Messages Killed" : "Messages Proccessed", "Exiting With Errorlevel 1"});
  result.exitCode = 1;
  return result;
}

// ---------------------------------------------------------------------------
// Random directories.

std::string randomMessage(std::mt19937& random) {
  // Picks evenly among its arguments, so repeating one raises its share: of the eight to-names
  // below four read as VORN, two of them the same spelling.
  const auto pick = [&random](auto... options) {
    const std::vector<std::common_type_t<decltype(options)...>> all{options...};
    return all[std::uniform_int_distribution<std::size_t>(0, all.size() - 1)(random)];
  };
  std::string header(headerSize, '\0');
  // Noise in the fields the model does not read makes a pass that alters or clears one of them
  // show up in the byte comparison.
  for (char& byte : header) byte = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random));
  std::string toName = pick(std::string("VORN"), std::string("VORN"), std::string("vorn"), std::string("  Vorn "),
                            std::string("VORN\t"), std::string("VORNX"), std::string("Sysop"), std::string(""));
  std::string field(36, '\0');
  // The field was filled with zeros, so the byte right behind the name stays NUL: for "VORN" that
  // is byte 4, and the noise starts at 5.
  field.replace(0, toName.size(), toName);
  // Behind the NUL anything may stand; now and then there is no NUL at all.
  for (std::size_t i = toName.size() + 1; i < 36; ++i) field[i] = header[i];
  if (std::uniform_int_distribution<int>(0, 40)(random) == 0) std::fill(field.begin(), field.end(), 'V');
  header.replace(36, 36, field);
  // Six of these ten choices leave the message open to selection; 4, 8, 256 and 4 | 8 rule it out.
  const unsigned attributes = pick(0u, 0u, 1u, 4u, 8u, 16u, 256u, 4u | 8u, 1u | 16u, 0x8000u);
  header[186] = static_cast<char>(attributes & 0xFF);
  header[187] = static_cast<char>(attributes >> 8);
  std::string text(std::uniform_int_distribution<std::size_t>(0, 40)(random), 'x');
  std::string bytes = header + text;
  // One message in six is cut to between 0 and 189 bytes, always short of a whole header.
  if (std::uniform_int_distribution<int>(0, 5)(random) == 0) {
    bytes.resize(std::uniform_int_distribution<std::size_t>(0, headerSize - 1)(random));
  }
  return bytes;
}

std::string randomName(std::mt19937& random) {
  std::uniform_int_distribution<int> percent(0, 99);
  std::string base;
  const int kind = percent(random);
  if (kind < 70) {
    // The narrow range makes equal numbers likely within one directory, so duplicates and case
    // twins turn up often.
    base = std::to_string(std::uniform_int_distribution<int>(0, 12)(random));
    if (percent(random) < 25) base = std::string(std::uniform_int_distribution<int>(1, 2)(random), '0') + base;
    // The sign goes on after the zeros, so "-07" can occur; it reads as -7, and the look-up for
    // "-7.MSG" misses it.
    if (percent(random) < 5) base = "-" + base;
  } else if (kind < 80) {
    base = std::to_string(std::uniform_int_distribution<int>(13, 32767)(random));
  } else if (kind < 83) {
    base = "40000";  // no message number: failure 6
  } else {
    const char* words[] = {"README", "x7", "7x", "+5", "Net"};
    base = words[std::uniform_int_distribution<int>(0, 4)(random)];
  }
  const char* extensions[] = {"msg", "MSG", "Msg", "mSg", "txt", "msgx"};
  return base + "." + extensions[std::uniform_int_distribution<int>(0, 5)(random)];
}

Directory randomDirectory(std::mt19937& random) {
  Directory net;
  const int files = std::uniform_int_distribution<int>(0, 9)(random);
  for (int i = 0; i < files; ++i) {
    // The braces fix the order of the draws from left to right, which keeps a seed's directory the
    // same from one compiler to another.
    Entry entry{false, randomMessage(random), std::uniform_int_distribution<int>(0, 9)(random) == 0};
    // A name drawn twice replaces the earlier entry, so the directory may hold fewer files than
    // were drawn.
    net[randomName(random)] = entry;
  }
  if (std::uniform_int_distribution<int>(0, 12)(random) == 0) net[randomName(random)] = Entry{true, "", false};
  return net;
}

// Names that differ only in case: a host that folds case (the Windows build,
// which the Windows CI runs these cases against with
// DRAVOLK_TEST_HOST_FOLDS_CASE set) cannot hold both.
bool hasCaseTwins(const Directory& directory) {
  std::set<std::string> folded;
  for (const auto& [name, entry] : directory) {
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!folded.insert(upper).second) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The real thing.

void layOut(const fs::path& net, const Directory& directory) {
  fs::create_directories(net);
  for (const auto& [name, entry] : directory) {
    if (entry.directory) {
      fs::create_directory(net / name);
      continue;
    }
    testing::writeFileBytes(net / name, entry.bytes);
    // The mode comes after the bytes, since an ordinary user could not write to a file already set
    // to 0444.
    if (entry.readOnly) chmod((net / name).c_str(), 0444);
  }
}

Directory readBack(const fs::path& net) {
  Directory directory;
  for (const auto& item : fs::directory_iterator(net)) {
    const std::string name = item.path().filename().string();
    if (item.is_directory()) {
      directory[name] = Entry{true, "", false};
      continue;
    }
    struct stat status {};
    stat(item.path().c_str(), &status);
    // Read-only means no write bit for owner, group or others, which is what 0444 in layOut gives.
    directory[name] = Entry{false, testing::readFileBytes(item.path()), (status.st_mode & 0222) == 0};
  }
  return directory;
}

// An absent list is nullopt and an empty file an empty string, so the comparison tells the two
// apart.
std::optional<std::string> readList(const fs::path& root) {
  if (!fs::exists(root / "DV.$$$")) return std::nullopt;
  return testing::readFileBytes(root / "DV.$$$");
}

// What the robot does between Init and Tweek: marks some messages Received.
void markSomeReceived(std::mt19937& random, Directory& net, const fs::path& path) {
  for (auto& [name, entry] : net) {
    // A file of 186 bytes or fewer has no attribute byte to mark. Directories and such files are
    // passed over before the random draw and use none up.
    if (entry.directory || entry.bytes.size() <= 186 || std::uniform_int_distribution<int>(0, 1)(random) == 0) continue;
    entry.bytes[186] = static_cast<char>(entry.bytes[186] | 4);
    // A read-only file is opened up for the write and closed again afterwards. Memory and disk
    // change together, so the Tweek model starts from the directory the program sees.
    chmod((path / name).c_str(), 0644);
    testing::writeFileBytes(path / name, entry.bytes);
    if (entry.readOnly) chmod((path / name).c_str(), 0444);
  }
}

std::string describe(const Directory& directory) {
  std::string text;
  for (const auto& [name, entry] : directory) {
    text += "  " + name + (entry.directory ? " (directory)" : " " + std::to_string(entry.bytes.size()) + " bytes") +
            (entry.readOnly ? " read-only" : "") + "\n";
  }
  return text;
}

void expectRun(const RunResult& run, const Predicted& predicted, const fs::path& root, const std::string& what) {
  EXPECT_EQ(run.exitCode, predicted.exitCode) << what;
  EXPECT_EQ(run.output, banner() + predicted.output) << what;
  // The comparison covers names, bytes and modes, but the message lists names, sizes and modes
  // only; two listings that read alike mean the bytes differ.
  EXPECT_TRUE(readBack(root / "NET") == predicted.net) << what << ": the netmail directory is now\n"
                                                       << describe(readBack(root / "NET")) << "not\n"
                                                       << describe(predicted.net);
  EXPECT_EQ(readList(root), predicted.list) << what;
}

TEST(SelectionProperty, InitAndTheListPassesKeepToTheModel) {
  constexpr int cases = 300;
  int selecting = 0;
  int failing = 0;
  for (int seed = 1; seed <= cases; ++seed) {
    std::mt19937 random(static_cast<std::uint32_t>(seed));
    const Directory start = randomDirectory(random);
    if (std::getenv("DRAVOLK_TEST_HOST_FOLDS_CASE") != nullptr && hasCaseTwins(start)) continue;
    const std::string what = "seed " + std::to_string(seed) + ", directory\n" + describe(start);
    TempDir root;
    layOut(root / "NET", start);
    std::optional<std::string> oldList;
    // Every third seed starts with a list of four lines. A failing Init must leave it whole, and
    // any other must replace it without a trace.
    if (seed % 3 == 0) {
      oldList = "NET\\99.msg\r\nNET\\98.msg\r\nNET\\97.msg\r\nNET\\96.msg\r\n";
      testing::writeFileBytes(root / "DV.$$$", *oldList);
    }

    const Predicted init = modelInit(start, oldList);
    expectRun(testing::runDravolk({"Init", "NET"}, root.path()), init, root.path(), "Init, " + what);
    // A failed Init has written no list, so there is nothing for the later passes to work from.
    if (init.exitCode == 255) {
      ++failing;
      continue;
    }
    if (init.exitCode == 1) ++selecting;

    Directory net = readBack(root / "NET");
    markSomeReceived(random, net, root / "NET");
    // init.list has a value here: modelInit can leave it empty only on its failing returns, which
    // have been left above.
    const Predicted tweek = modelListPass('T', net, *init.list);
    expectRun(testing::runDravolk({"Tweek"}, root.path()), tweek, root.path(), "Tweek, " + what);

    const char last = seed % 2 == 0 ? 'K' : 'R';
    // Read again because Tweek has changed the files, perhaps only up to a read-only one; the list
    // is still Init's, as Tweek does not remove it.
    const Predicted ending = modelListPass(last, readBack(root / "NET"), *init.list);
    expectRun(testing::runDravolk({std::string(1, last)}, root.path()), ending, root.path(),
              std::string(1, last) + ", " + what);
    if (::testing::Test::HasFailure()) break;  // the first broken case says enough
  }
  std::cout << "Selection property: " << cases << " directories, " << selecting << " with messages for the robot, "
            << failing << " ending Init with a failure" << std::endl;
  // The seeds must reach every branch of the model, or the property says little.
  EXPECT_GT(selecting, cases / 4);
  // With 300 cases failures must number from 6 to 99, and selecting runs at least 76. Seeds
  // skipped for case twins do not lower these bounds.
  EXPECT_GT(failing, 5);
  EXPECT_LT(failing, cases / 3);
}

}  // namespace
}  // namespace dravolk
