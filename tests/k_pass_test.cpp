/*
 * Runs the K pass on an in-memory file system and checks its console lines, its exit code and
 * which files are left. Each test puts DV.$$$ and its messages in place, calls runPass and then
 * looks into the same fileSystem. Together they fix the order of work: listed messages go first,
 * in list order, and the list last, so a refused deletion leaves the list in place.
 */
#include <gtest/gtest.h>

#include "list_pass_fixture.h"
#include "passes/list_passes.h"

namespace dravolk {
namespace {

using namespace testing;

using KPassTest = ListPassTest<runKPass>;

TEST_F(KPassTest, NoneFormDeletesTheListFirst) {
  fileSystem.putFile("C:\\DV.$$$", "NONE\r\n");
  const RunResult run = runPass();
  // The NONE form has its own spelling: no blank before the 0, two after it, and a small "with".
  EXPECT_EQ(run.output, consoleLines({"0  Messages Killed", "Exiting with Errorlevel 0"}));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_FALSE(fileSystem.exists("C:\\DV.$$$"));

  // A list that cannot be deleted fails before the count is printed.
  fileSystem.putFile("C:\\DV.$$$", "NONE\r\n").readOnly = true;
  const RunResult refused = runPass();
  EXPECT_EQ(refused.output, trapLines(75));
  EXPECT_EQ(refused.exitCode, 255);
  EXPECT_TRUE(fileSystem.exists("C:\\DV.$$$"));
}

TEST_F(KPassTest, DeletesListedMessagesThatExistThenTheList) {
  fileSystem.putFile("C:\\NET\\1.msg", messageFile(4));
  fileSystem.putFile("C:\\NET\\3.msg", messageFile(4));
  fileSystem.putFile("C:\\NET\\4.msg", messageFile(4));  // not listed
  // Hidden files and directories are passed over like missing names: they stay, and the pass does
  // not fail on them.
  fileSystem.putFile("C:\\NET\\5.msg", messageFile(4)).hidden = true;
  fileSystem.makeDirectory("C:\\NET\\6.msg");
  fileSystem.putFile("C:\\DV.$$$", listFile({"C:\\NET\\3.msg", "C:\\NET\\2.msg", "", "C:\\NET\\1.msg",
                                             "C:\\NET\\3.msg", "C:\\NET\\5.msg", "C:\\NET\\6.msg",
                                             "C:\\OLD\\1.msg"}));

  const RunResult run = runPass();

  // The count is of list entries, not deletions: the empty line, the missing 2.msg and the second
  // 3.msg all count towards 8, though only two messages go.
  EXPECT_EQ(run.output, consoleLines({" 8 Messages Killed", "Exiting With Errorlevel 1"}));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_FALSE(fileSystem.exists("C:\\NET\\1.msg"));
  EXPECT_FALSE(fileSystem.exists("C:\\NET\\3.msg"));
  EXPECT_FALSE(fileSystem.exists("C:\\DV.$$$"));
  EXPECT_TRUE(fileSystem.exists("C:\\NET\\4.msg"));
  EXPECT_TRUE(fileSystem.exists("C:\\NET\\5.msg"));
  EXPECT_TRUE(fileSystem.exists("C:\\NET\\6.msg"));
  // 3.msg listed twice is deleted once: two messages and the list.
  EXPECT_EQ(fileSystem.callCount(MemoryOperation::remove), 3);
  EXPECT_EQ(watched.breaches, std::vector<std::string>{});
  EXPECT_TRUE(watched.messagesOpened.empty()) << "K never looks inside a message";
}

TEST_F(KPassTest, ListOfMessagesAllGoneStillEndsTheCycle) {
  fileSystem.putFile("C:\\DV.$$$", listFile({"C:\\NET\\1.msg", "C:\\NET\\2.msg"}));
  const RunResult run = runPass();
  EXPECT_EQ(run.output, consoleLines({" 2 Messages Killed", "Exiting With Errorlevel 1"}));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_FALSE(fileSystem.exists("C:\\DV.$$$"));

  const RunResult again = runPass();
  EXPECT_EQ(again.output, consoleLines({"You must run Dravolk Init First!", "Exiting errorlevel 0"}));
  EXPECT_EQ(again.exitCode, 0);
}

TEST_F(KPassTest, RefusedDeletionLeavesLaterMessagesAndTheList) {
  const std::string list = listFile({"C:\\NET\\1.msg", "C:\\NET\\2.msg", "C:\\NET\\3.msg"});
  fileSystem.putFile("C:\\DV.$$$", list);
  fileSystem.putFile("C:\\NET\\1.msg", messageFile(4));
  // The read-only 2.msg stops the pass midway: 1.msg is already gone, 3.msg is not reached. The
  // list still names 1.msg, which a later run would pass over as missing.
  fileSystem.putFile("C:\\NET\\2.msg", messageFile(4)).readOnly = true;
  fileSystem.putFile("C:\\NET\\3.msg", messageFile(4));

  const RunResult run = runPass();

  EXPECT_EQ(run.output, trapLines(75));
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_FALSE(fileSystem.exists("C:\\NET\\1.msg"));
  EXPECT_EQ(fileSystem.file("C:\\NET\\2.msg")->bytes, messageFile(4));
  EXPECT_EQ(fileSystem.file("C:\\NET\\3.msg")->bytes, messageFile(4));
  EXPECT_EQ(fileSystem.file("C:\\DV.$$$")->bytes, list);
}

TEST_F(KPassTest, ListThatCannotBeDeletedFailsAfterTheMessages) {
  fileSystem.putFile("C:\\DV.$$$", listFile({"C:\\NET\\1.msg"})).readOnly = true;
  fileSystem.putFile("C:\\NET\\1.msg", messageFile(4));
  const RunResult run = runPass();
  // The trap lines are the whole output, so no count is printed until the list itself is gone,
  // even with every message deleted.
  EXPECT_EQ(run.output, trapLines(75));
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_FALSE(fileSystem.exists("C:\\NET\\1.msg"));
  EXPECT_TRUE(fileSystem.exists("C:\\DV.$$$"));
}

}  // namespace
}  // namespace dravolk
