/*
 * Checks the pass that clears the attribute bit of value 4 in the messages listed in C:\DV.$$$,
 * and what the K and R passes do without a list. Each case lays out a list and messages in a
 * memory file system, runs the pass in this process, then compares console text, exit code and
 * whole files. Most of the work is in the edges: entries that name nothing usable, short files,
 * refused files and broken lists. The list itself is expected to survive each of these runs
 * unchanged.
 */
#include <gtest/gtest.h>

#include "list_pass_fixture.h"
#include "passes/list_passes.h"

namespace dravolk {
namespace {

using namespace testing;

// A count of zero or less gives an empty string.
std::string repeated(std::string_view text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

// Runs the pass through the watching wrapper, while files are laid out and examined on the memory
// file system beneath it.
class TPassTest : public ::testing::Test {
 protected:
  RunResult runT() { return runListPass(runTPass, watched); }
  std::string bytesOf(const std::string& path) {
    MemoryFile* found = fileSystem.file(path);
    return found ? found->bytes : "<absent>";
  }

  MemoryFileSystem fileSystem;
  // Declared after fileSystem because it is built from it, and it is destroyed first.
  WatchedFileSystem watched{fileSystem};
};

// Without DV.$$$ there is no cycle: each list pass asks for Init and
// makes, opens, writes and deletes nothing.
TEST(ListPasses, WithoutAListAskForInitAndTouchNothing) {
  const std::pair<const char*, void (*)(dravolk::Run&, PathList&)> passes[] = {{"T", runTPass}, {"K", runKPass}, {"R", runRPass}};
  for (const auto& [name, pass] : passes) {
    SCOPED_TRACE(name);
    // A new file system for each pass keeps the call counts below from adding up across passes.
    MemoryFileSystem fileSystem;
    fileSystem.putFile("C:\\NET\\1.msg", messageFile(4));

    const RunResult run = runListPass(pass, fileSystem);

    EXPECT_EQ(run.output, consoleLines({"You must run Dravolk Init First!", "Exiting errorlevel 0"}));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(fileSystem.directoryNames("C:\\"), std::vector<std::string>{"NET"});
    EXPECT_EQ(fileSystem.file("C:\\NET\\1.msg")->bytes, messageFile(4));
    // Counted as calls, since an open or a rewrite with the same bytes would leave no trace in the
    // contents checked above.
    for (const MemoryOperation operation :
         {MemoryOperation::open, MemoryOperation::create, MemoryOperation::write, MemoryOperation::remove}) {
      // The enum class does not stream, so a failure shows its position: 4 is open, 7 is write.
      EXPECT_EQ(fileSystem.callCount(operation), 0) << static_cast<int>(operation);
    }
  }
}

// A list that says NONE ends with errorlevel 0, where a list with entries ends with 1.
TEST_F(TPassTest, NoneFormKeepsTheList) {
  fileSystem.putFile("C:\\DV.$$$", "NONE\r\n");
  const RunResult run = runT();
  EXPECT_EQ(run.output, consoleLines({"No Vorn Messages to Proccess", "Exiting with Errorlevel 0"}));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(bytesOf("C:\\DV.$$$"), "NONE\r\n");
}

TEST_F(TPassTest, ClearsOnlyTheReceivedBitOfListedMessagesThatExist) {
  struct Message {
    const char* path;
    std::uint16_t before;
    std::uint16_t after;
  };
  // 0xFFFF becomes 0xFFFB, so the other fifteen bits must stay. 0x0400 is a different bit, in the
  // high byte, and stays when 4 goes. The words 0 and 17 lack the bit and come back unchanged.
  const Message messages[] = {
      {"C:\\NET\\1.msg", 4, 0},
      {"C:\\NET\\2.msg", 4 | 8 | 256, 8 | 256},
      {"C:\\NET\\3.msg", 0, 0},
      {"C:\\NET\\4.msg", 0xFFFF, 0xFFFB},
      {"C:\\NET\\5.msg", 1 | 16, 1 | 16},
      {"C:\\NET\\6.msg", 0x0400 | 4, 0x0400},
  };
  std::vector<std::string> entries;
  for (const Message& message : messages) {
    fileSystem.putFile(message.path, messageFile(message.before));
    entries.push_back(message.path);
  }
  fileSystem.putFile("C:\\NET\\7.msg", messageFile(4));  // not listed
  fileSystem.putFile("C:\\NET\\8.msg", messageFile(4)).hidden = true;
  // A directory may bear a message's name; it is listed below and must be passed over like a
  // missing file.
  fileSystem.makeDirectory("C:\\NET\\9.msg");
  // The five unusable entries go between the second and third message, so messages 3 to 6 show
  // that the pass carries on after them.
  entries.insert(entries.begin() + 2, {"C:\\NET\\GONE.msg", "", "C:\\NET\\8.msg", "C:\\NET\\9.msg",
                                       "C:\\OLD\\1.msg"});
  const std::string list = listFile(entries);
  fileSystem.putFile("C:\\DV.$$$", list);

  const RunResult run = runT();

  // The count is of entries, not of messages changed: 6 found and 5 passed over make 11.
  EXPECT_EQ(run.output, consoleLines({" 11 Messages Proccessed", "Exiting With Errorlevel 1"}));
  EXPECT_EQ(run.exitCode, 1);
  for (const Message& message : messages) {
    EXPECT_EQ(bytesOf(message.path), messageFile(message.after)) << message.path;
  }
  EXPECT_EQ(bytesOf("C:\\NET\\7.msg"), messageFile(4));
  // This one is listed but hidden, and keeps its bit.
  EXPECT_EQ(bytesOf("C:\\NET\\8.msg"), messageFile(4));
  // Opening a missing entry must not create the file, nor the directory on the way to it.
  EXPECT_FALSE(fileSystem.exists("C:\\NET\\GONE.msg"));
  EXPECT_FALSE(fileSystem.exists("C:\\OLD"));
  EXPECT_EQ(bytesOf("C:\\DV.$$$"), list);
  EXPECT_EQ(watched.breaches, std::vector<std::string>{});
  EXPECT_EQ(watched.messagesOpened.size(), std::size(messages));
  EXPECT_EQ(fileSystem.callCount(MemoryOperation::write), static_cast<int>(std::size(messages)))
      << "every header found is written back, also when nothing changed";
}

// A file shorter than a header is treated as if NULs followed it, and is written back at full
// header length. With 187 bytes the low byte 12 is there and the high byte counts as 0, so
// clearing 4 leaves 8. The two shorter files hold no attribute word, which then counts as 0.
TEST_F(TPassTest, ShortFilesEndAsWholeHeaders) {
  const std::string full = messageFile(4 | 8, "");
  struct Short {
    const char* path;
    std::string bytes;
    std::uint16_t attributesAfter;
  };
  // 187 bytes hold the attribute word's low byte only.
  const Short files[] = {
      {"C:\\NET\\1.msg", "", 0},
      {"C:\\NET\\2.msg", full.substr(0, 100), 0},
      {"C:\\NET\\3.msg", full.substr(0, 187), 8},
  };
  std::vector<std::string> entries;
  for (const Short& file : files) {
    fileSystem.putFile(file.path, file.bytes);
    entries.push_back(file.path);
  }
  fileSystem.putFile("C:\\DV.$$$", listFile(entries));

  EXPECT_EQ(runT().exitCode, 1);
  for (const Short& file : files) {
    // The expected bytes keep what the file had, pad it with NULs, and only then set the word,
    // since a shorter string has no place for it.
    std::string expected = file.bytes;
    expected.resize(headerBytes, '\0');
    expected = withAttributes(expected, file.attributesAfter);
    EXPECT_EQ(bytesOf(file.path), expected) << file.path;
  }
}

// The list is still there after the first run, so the second goes over the same messages, now with
// the bit clear. The last check pins the value itself: two runs that both did nothing would pass
// the comparisons before it.
TEST_F(TPassTest, SecondRunGivesTheSameBytesAndOutput) {
  fileSystem.putFile("C:\\NET\\1.msg", messageFile(4 | 256));
  fileSystem.putFile("C:\\NET\\2.msg", messageFile(1));
  fileSystem.putFile("C:\\DV.$$$", listFile({"C:\\NET\\1.msg", "C:\\NET\\2.msg"}));
  const RunResult first = runT();
  const std::string one = bytesOf("C:\\NET\\1.msg");
  const std::string two = bytesOf("C:\\NET\\2.msg");
  const RunResult second = runT();
  EXPECT_EQ(second.output, first.output);
  EXPECT_EQ(second.exitCode, first.exitCode);
  EXPECT_EQ(bytesOf("C:\\NET\\1.msg"), one);
  EXPECT_EQ(bytesOf("C:\\NET\\2.msg"), two);
  EXPECT_EQ(one, messageFile(256));
}

// The refused message is the middle one of three: the first must already be changed on disk, and
// the third still untouched.
TEST_F(TPassTest, RefusedMessageStopsThePassWithEarlierOnesHandled) {
  struct Refusal {
    const char* what;
    void (*refuse)(MemoryFile&);
    int failureNumber;
  };
  // The two refusals are told apart by number: 75 for the read-only file, 70 for the one in use
  // elsewhere.
  const Refusal refusals[] = {
      {"read-only", [](MemoryFile& file) { file.readOnly = true; }, 75},
      {"locked by another program", [](MemoryFile& file) { file.lockedByOtherProgram = true; }, 70},
  };
  for (const Refusal& refusal : refusals) {
    MemoryFileSystem memory;
    WatchedFileSystem watching{memory};
    const std::string list = listFile({"C:\\NET\\1.msg", "C:\\NET\\2.msg", "C:\\NET\\3.msg"});
    memory.putFile("C:\\DV.$$$", list);
    for (const char* path : {"C:\\NET\\1.msg", "C:\\NET\\2.msg", "C:\\NET\\3.msg"}) {
      memory.putFile(path, messageFile(4 | 8));
    }
    // Must follow putFile, which clears the attributes.
    refusal.refuse(*memory.file("C:\\NET\\2.msg"));

    const RunResult run = runListPass(runTPass, watching);

    EXPECT_EQ(run.output, trapLines(refusal.failureNumber)) << refusal.what;
    EXPECT_EQ(run.exitCode, 255) << refusal.what;
    EXPECT_EQ(memory.file("C:\\NET\\1.msg")->bytes, messageFile(8)) << refusal.what;
    EXPECT_EQ(memory.file("C:\\NET\\2.msg")->bytes, messageFile(4 | 8)) << refusal.what;
    EXPECT_EQ(memory.file("C:\\NET\\3.msg")->bytes, messageFile(4 | 8)) << refusal.what;
    EXPECT_EQ(memory.file("C:\\DV.$$$")->bytes, list) << refusal.what;
    // The failure leaves the pass midway, and what it had open, the list included, must be closed
    // all the same.
    EXPECT_EQ(memory.openHandleCount(), 0u) << refusal.what;
  }
}

// Pins when a broken list is noticed as well as which number it gives. The first entry is a good
// message in all cases but the empty list, so its bit tells whether the pass had started on
// messages before it failed.
TEST_F(TPassTest, ListFailures) {
  struct ListFailure {
    const char* what;
    std::string list;
    int failureNumber;
    bool firstHandled;
  };
  // Trailing blanks give 62 before the first message is changed, while a bad name or drive fails
  // at its own entry. The 600 repeats of "\." add 1200 characters yet still name C:\NET\1.msg, so
  // there the length of the spelling alone gives 64. On drive Q, which was never added, the
  // missing drive decides and even a name too long gives 68.
  const ListFailure cases[] = {
      {"no entries", "", 9, false},
      {"trailing blanks, found before any message is touched", "C:\\NET\\1.msg\r\n  ", 62, false},
      {"a bad name, after the entries before it", "C:\\NET\\1.msg\r\nC:\\NET\\A;B.msg\r\n", 64, true},
      {"a drive that is none", "C:\\NET\\1.msg\r\nQ:\\NET\\1.msg\r\n", 68, true},
      // An entry longer than the reader holds fails as a name too long
      // does, at its own slot, whatever names beyond the bound.
      {"a name too long", "C:\\NET\\1.msg\r\nC:\\NET\\" + std::string(5000, 'A') + ".msg\r\n", 64, true},
      {"a spelling of a good name longer than an entry is held",
       "C:\\NET\\1.msg\r\nC:\\NET" + repeated("\\.", 600) + "\\1.msg\r\n", 64, true},
      {"a name too long on a drive that is none", "C:\\NET\\1.msg\r\nQ:\\" + std::string(5000, 'A') + "\r\n", 68,
       true},
  };
  for (const ListFailure& listFailure : cases) {
    MemoryFileSystem memory;
    memory.putFile("C:\\DV.$$$", listFailure.list);
    memory.putFile("C:\\NET\\1.msg", messageFile(4));

    const RunResult run = runListPass(runTPass, memory);

    EXPECT_EQ(run.output, trapLines(listFailure.failureNumber)) << listFailure.what;
    EXPECT_EQ(run.exitCode, 255) << listFailure.what;
    // The message starts with 4, so 0 means it was handled before the failure.
    EXPECT_EQ(memory.file("C:\\NET\\1.msg")->bytes, messageFile(listFailure.firstHandled ? 0 : 4))
        << listFailure.what;
    EXPECT_EQ(memory.file("C:\\DV.$$$")->bytes, listFailure.list) << listFailure.what;
  }
}

}  // namespace
}  // namespace dravolk
