/*
 * Drives the T pass over a memory file system: the list in C:\DV.$$$ names messages, and the pass
 * clears the bit of value 4 in the attribute word of those it finds. The cases lay out files and a
 * list, run the pass, then compare console text, exit code and stored bytes. Between them they
 * cover an empty job, entries that cannot be used, truncated headers, a repeated pass and a
 * message that refuses to be opened for change.
 */
#include <gtest/gtest.h>

#include "list_pass_fixture.h"
#include "passes/list_passes.h"

namespace dravolk {
namespace {

using namespace testing;

using TPassTest = ListPassTest<runTPass>;

// A list holding only NONE ends with errorlevel 0, where a list with entries ends with 1.
TEST_F(TPassTest, NoneFormKeepsTheList) {
  fileSystem.putFile("C:\\DV.$$$", "NONE\r\n");
  const RunResult run = runPass();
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
  // Only the value 4 may go: 4 + 8 + 256 = 268 becomes 264, and 0xFFFF becomes 0xFFFB. The rows
  // with 0 and 17 lack the bit and must come out as they went in; 0x0400 checks that the high byte
  // survives.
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
  fileSystem.makeDirectory("C:\\NET\\9.msg");
  // The unusable entries go between the second and third message, so the later messages show that
  // the pass carries on after a missing file, an empty entry, a hidden file, a directory and a
  // missing directory.
  entries.insert(entries.begin() + 2, {"C:\\NET\\GONE.msg", "", "C:\\NET\\8.msg", "C:\\NET\\9.msg",
                                       "C:\\OLD\\1.msg"});
  const std::string list = listFile(entries);
  fileSystem.putFile("C:\\DV.$$$", list);

  const RunResult run = runPass();

  // The count is of list entries, not of messages changed: six usable ones and five unusable make
  // 11.
  EXPECT_EQ(run.output, consoleLines({" 11 Messages Proccessed", "Exiting With Errorlevel 1"}));
  EXPECT_EQ(run.exitCode, 1);
  for (const Message& message : messages) {
    EXPECT_EQ(bytesOf(message.path), messageFile(message.after)) << message.path;
  }
  EXPECT_EQ(bytesOf("C:\\NET\\7.msg"), messageFile(4));
  EXPECT_EQ(bytesOf("C:\\NET\\8.msg"), messageFile(4));
  // Looking for a missing message must not create it or its directory.
  EXPECT_FALSE(fileSystem.exists("C:\\NET\\GONE.msg"));
  EXPECT_FALSE(fileSystem.exists("C:\\OLD"));
  EXPECT_EQ(bytesOf("C:\\DV.$$$"), list);
  EXPECT_EQ(watched.breaches, std::vector<std::string>{});
  // Six opens for 11 entries: the hidden file and the directory are not opened as messages.
  EXPECT_EQ(watched.messagesOpened.size(), std::size(messages));
  EXPECT_EQ(fileSystem.callCount(MemoryOperation::write), static_cast<int>(std::size(messages)))
      << "every header found is written back, also when nothing changed";
}

// Bytes a short file lacks count as zero, and the file grows to a full header. With 187 bytes the
// low attribute byte at offset 186 is present, so 12 becomes 8 and the high byte is zero.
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

  EXPECT_EQ(runPass().exitCode, 1);
  for (const Short& file : files) {
    std::string expected = file.bytes;
    // What the file held stays in front, NULs fill the rest, and only then is the attribute word
    // set, since it may lie in the padding.
    expected.resize(headerBytes, '\0');
    expected = withAttributes(expected, file.attributesAfter);
    EXPECT_EQ(bytesOf(file.path), expected) << file.path;
  }
}

TEST_F(TPassTest, SecondRunGivesTheSameBytesAndOutput) {
  fileSystem.putFile("C:\\NET\\1.msg", messageFile(4 | 256));
  fileSystem.putFile("C:\\NET\\2.msg", messageFile(1));
  fileSystem.putFile("C:\\DV.$$$", listFile({"C:\\NET\\1.msg", "C:\\NET\\2.msg"}));
  const RunResult first = runPass();
  const std::string one = bytesOf("C:\\NET\\1.msg");
  const std::string two = bytesOf("C:\\NET\\2.msg");
  const RunResult second = runPass();
  // The output can match although the second pass has no bit left to clear, because it reports
  // entries listed.
  EXPECT_EQ(second.output, first.output);
  EXPECT_EQ(second.exitCode, first.exitCode);
  EXPECT_EQ(bytesOf("C:\\NET\\1.msg"), one);
  EXPECT_EQ(bytesOf("C:\\NET\\2.msg"), two);
  // Without this check, two passes that both did nothing would satisfy the comparisons above.
  EXPECT_EQ(one, messageFile(256));
}

TEST_F(TPassTest, RefusedMessageStopsThePassWithEarlierOnesHandled) {
  struct Refusal {
    const char* what;
    void (*refuse)(MemoryFile&);
    int failureNumber;
  };
  const Refusal refusals[] = {
      {"read-only", [](MemoryFile& file) { file.readOnly = true; }, 75},
      {"locked by another program", [](MemoryFile& file) { file.lockedByOtherProgram = true; }, 70},
  };
  for (const Refusal& refusal : refusals) {
    // Each refusal gets its own file system, so bytes and open handles of one case cannot affect
    // the next.
    MemoryFileSystem memory;
    WatchedFileSystem watching{memory};
    const std::string list = listFile({"C:\\NET\\1.msg", "C:\\NET\\2.msg", "C:\\NET\\3.msg"});
    memory.putFile("C:\\DV.$$$", list);
    for (const char* path : {"C:\\NET\\1.msg", "C:\\NET\\2.msg", "C:\\NET\\3.msg"}) {
      memory.putFile(path, messageFile(4 | 8));
    }
    refusal.refuse(*memory.file("C:\\NET\\2.msg"));

    const RunResult run = runListPass(runTPass, watching);

    // The trap's lines are the whole output, so no count is printed for the message already
    // handled.
    EXPECT_EQ(run.output, trapLines(refusal.failureNumber)) << refusal.what;
    EXPECT_EQ(run.exitCode, 255) << refusal.what;
    // The first message keeps its change, 12 to 8; the refused second and the unreached third
    // still hold 12.
    EXPECT_EQ(memory.file("C:\\NET\\1.msg")->bytes, messageFile(8)) << refusal.what;
    EXPECT_EQ(memory.file("C:\\NET\\2.msg")->bytes, messageFile(4 | 8)) << refusal.what;
    EXPECT_EQ(memory.file("C:\\NET\\3.msg")->bytes, messageFile(4 | 8)) << refusal.what;
    EXPECT_EQ(memory.file("C:\\DV.$$$")->bytes, list) << refusal.what;
    // Ending through the trap must leave no handle open, neither the list's nor a message's.
    EXPECT_EQ(memory.openHandleCount(), 0u) << refusal.what;
  }
}

}  // namespace
}  // namespace dravolk
