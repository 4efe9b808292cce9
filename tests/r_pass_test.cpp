/*
 * Runs the R pass over an in-memory file system and compares console text, exit code and file
 * bytes with exact expectations. Each test puts the list file C:\DV.$$$ and its messages in place
 * first, then calls runPass, which works on whatever the fixture's fileSystem holds at that
 * moment. A second run in the same test therefore starts from what the first one left. The cases
 * cover the NONE list, full and short headers, and refusals by read-only files.
 */
#include <gtest/gtest.h>

#include "list_pass_fixture.h"
#include "passes/list_passes.h"

namespace dravolk {
namespace {

using namespace testing;

using RPassTest = ListPassTest<runRPass>;

TEST_F(RPassTest, NoneFormPrintsThenDeletesTheList) {
  fileSystem.putFile("C:\\DV.$$$", "NONE\r\n");
  const RunResult run = runPass();
  EXPECT_EQ(run.output, consoleLines({"No Vorn Messages to Proccess", "Exiting with Errorlevel 0"}));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_FALSE(fileSystem.exists("C:\\DV.$$$"));

  // The first run deleted the list, so it has to be put back before the second.
  fileSystem.putFile("C:\\DV.$$$", "NONE\r\n").readOnly = true;
  const RunResult refused = runPass();
  // Both lines are printed before the delete is tried, so the trap text follows them and the exit
  // code is 255 although the console has just said 0.
  EXPECT_EQ(refused.output,
            consoleLines({"No Vorn Messages to Proccess", "Exiting with Errorlevel 0"}) + trapLines(75));
  EXPECT_EQ(refused.exitCode, 255);
  EXPECT_TRUE(fileSystem.exists("C:\\DV.$$$"));
}

TEST_F(RPassTest, RewritesEveryListedHeaderAsItWasThenDeletesTheList) {
  // Words with and without bit 4; 0xFFFB is every bit except that one.
  const std::uint16_t attributeWords[] = {0, 4, 4 | 8 | 256, 1 | 16, 0xFFFF, 0xFFFB};
  std::vector<std::string> entries;
  std::vector<std::string> before;
  for (std::size_t i = 0; i < std::size(attributeWords); ++i) {
    entries.push_back("C:\\NET\\" + std::to_string(i + 1) + ".msg");
    before.push_back(messageFile(attributeWords[i], "Text " + std::to_string(i) + "\r"));
    fileSystem.putFile(entries.back(), before.back());
  }
  fileSystem.putFile("C:\\NET\\9.msg", messageFile(4)).hidden = true;
  // The four extra entries go in after 1.msg, so the pass must get past a missing, an empty, a
  // hidden and another missing entry to reach 2.msg.
  entries.insert(entries.begin() + 1, {"C:\\NET\\GONE.msg", "", "C:\\NET\\9.msg", "C:\\OLD\\1.msg"});
  fileSystem.putFile("C:\\DV.$$$", listFile(entries));

  const RunResult run = runPass();

  // The count is of list entries, not of headers written: 6 messages plus the 4 extra entries make
  // 10, while only 6 files are opened and written.
  EXPECT_EQ(run.output, consoleLines({" 10 Messages Proccessed", "Exiting With Errorlevel 1"}));
  EXPECT_EQ(run.exitCode, 1);
  for (std::size_t i = 0; i < std::size(attributeWords); ++i) {
    const std::string path = "C:\\NET\\" + std::to_string(i + 1) + ".msg";
    EXPECT_EQ(fileSystem.file(path)->bytes, before[i]) << path;
  }
  EXPECT_EQ(fileSystem.file("C:\\NET\\9.msg")->bytes, messageFile(4));
  EXPECT_FALSE(fileSystem.exists("C:\\NET\\GONE.msg"));
  EXPECT_FALSE(fileSystem.exists("C:\\DV.$$$"));
  EXPECT_EQ(watched.breaches, std::vector<std::string>{});
  EXPECT_EQ(watched.messagesOpened.size(), std::size(attributeWords));
  EXPECT_EQ(fileSystem.callCount(MemoryOperation::write), static_cast<int>(std::size(attributeWords)))
      << "every header found is written back, also when nothing changed";

  // With the list gone, a second run finds nothing to work on and ends with 0.
  const RunResult again = runPass();
  EXPECT_EQ(again.output, consoleLines({"You must run Dravolk Init First!", "Exiting errorlevel 0"}));
  EXPECT_EQ(again.exitCode, 0);
}

TEST_F(RPassTest, ShortFilesEndAsWholeHeaders) {
  const std::string full = messageFile(4 | 8, "");
  const std::string shortFiles[] = {"", full.substr(0, 100), full.substr(0, 187)};
  std::vector<std::string> entries;
  for (std::size_t i = 0; i < std::size(shortFiles); ++i) {
    entries.push_back("C:\\NET\\" + std::to_string(i + 1) + ".msg");
    fileSystem.putFile(entries.back(), shortFiles[i]);
  }
  fileSystem.putFile("C:\\DV.$$$", listFile(entries));

  EXPECT_EQ(runPass().exitCode, 1);
  for (std::size_t i = 0; i < std::size(shortFiles); ++i) {
    std::string expected = shortFiles[i];
    // The file's own bytes stay and NULs fill the rest, so the empty file becomes a header of NULs
    // alone.
    expected.resize(headerBytes, '\0');
    EXPECT_EQ(fileSystem.file(entries[i])->bytes, expected) << entries[i];
  }
}

TEST_F(RPassTest, ReadOnlyMessageStopsThePassAndKeepsTheList) {
  const std::string list = listFile({"C:\\NET\\1.msg", "C:\\NET\\2.msg", "C:\\NET\\3.msg"});
  fileSystem.putFile("C:\\DV.$$$", list);
  fileSystem.putFile("C:\\NET\\1.msg", messageFile(4));
  fileSystem.putFile("C:\\NET\\2.msg", messageFile(4)).readOnly = true;
  fileSystem.putFile("C:\\NET\\3.msg", messageFile(4));

  const RunResult run = runPass();

  EXPECT_EQ(run.output, trapLines(75));
  EXPECT_EQ(run.exitCode, 255);
  for (const char* path : {"C:\\NET\\1.msg", "C:\\NET\\2.msg", "C:\\NET\\3.msg"}) {
    EXPECT_EQ(fileSystem.file(path)->bytes, messageFile(4)) << path;
  }
  // The refused write is counted too. The bytes alone could not show where the pass stopped, since
  // a header is written back unchanged.
  EXPECT_EQ(fileSystem.callCount(MemoryOperation::write), 2) << "1.msg written, 2.msg refused, 3.msg untouched";
  EXPECT_EQ(fileSystem.file("C:\\DV.$$$")->bytes, list);
  EXPECT_EQ(fileSystem.openHandleCount(), 0u);
}

TEST_F(RPassTest, ListThatCannotBeDeletedFailsAfterTheHeaders) {
  fileSystem.putFile("C:\\DV.$$$", listFile({"C:\\NET\\1.msg"})).readOnly = true;
  fileSystem.putFile("C:\\NET\\1.msg", messageFile(4));
  const RunResult run = runPass();
  // Unlike with the NONE list, no count line comes before the trap: the delete is tried first.
  EXPECT_EQ(run.output, trapLines(75));
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_EQ(fileSystem.callCount(MemoryOperation::write), 1);
  EXPECT_TRUE(fileSystem.exists("C:\\DV.$$$"));
}

}  // namespace
}  // namespace dravolk
