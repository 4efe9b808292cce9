// What T, K and R share when their list cannot carry them: a missing list
// asks for Init, and a list that fails to read or names a bad entry ends in
// the trap with the list kept, the entries before the failing one handled
// and those after it untouched. One table, run over each pass.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>

#include "list_pass_fixture.h"
#include "passes/list_passes.h"

namespace dravolk {
namespace {

using namespace testing;

// What tells the passes apart here: how a message they handled ends.
struct ListPass {
  const char* name;
  void (*run)(Run&, PathList&);
  std::string handledBytes;     // of a message of attribute word 4; "<absent>" when deleted
  MemoryOperation handledWith;  // the one call that handling a message takes
};

const ListPass listPasses[] = {
    {"T", runTPass, messageFile(0), MemoryOperation::write},
    {"K", runKPass, "<absent>", MemoryOperation::remove},
    // R writes every header back as it was.
    {"R", runRPass, messageFile(4), MemoryOperation::write},
};

// Names, not bytes, in the lists of cases and in failures.
void PrintTo(const ListPass& pass, std::ostream* out) { *out << pass.name; }

std::string passName(const ::testing::TestParamInfo<ListPass>& info) { return info.param.name; }

class WithoutAList : public ::testing::TestWithParam<ListPass>, protected WatchedFiles {};

// Without DV.$$$ there is no cycle: each list pass asks for Init and
// makes, opens, writes and deletes nothing.
TEST_P(WithoutAList, AsksForInitAndTouchesNothing) {
  fileSystem.putFile("C:\\NET\\1.msg", messageFile(4));

  const RunResult run = runListPass(GetParam().run, fileSystem);

  EXPECT_EQ(run.output, consoleLines({"You must run Dravolk Init First!", "Exiting errorlevel 0"}));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(fileSystem.directoryNames("C:\\"), std::vector<std::string>{"NET"});
  EXPECT_EQ(fileSystem.file("C:\\NET\\1.msg")->bytes, messageFile(4));
  for (const MemoryOperation operation :
       {MemoryOperation::open, MemoryOperation::create, MemoryOperation::write, MemoryOperation::remove}) {
    EXPECT_EQ(fileSystem.callCount(operation), 0) << static_cast<int>(operation);
  }
}

INSTANTIATE_TEST_SUITE_P(ListPasses, WithoutAList, ::testing::ValuesIn(listPasses), passName);

std::string repeated(std::string_view text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

struct ListFailure {
  const char* name;
  std::string list;
  int failureNumber;
  bool firstHandled;  // 1.msg, the entry before the failing one
};

// 2.msg is listed after a failing entry only, so no pass may reach it.
const ListFailure listFailures[] = {
    {"NoEntries", "", 9, false},
    {"CtrlZFirst", "\x1a" "C:\\NET\\1.msg\r\n", 9, false},
    // Found while the list is read, before any message is touched.
    {"TrailingBlanks", "C:\\NET\\1.msg\r\n   ", 62, false},
    {"BlankBeforeCtrlZ", "C:\\NET\\1.msg\r\n \x1a" "C:\\NET\\2.msg\r\n", 62, false},
    // A bad name fails at its own slot, after the entries before it.
    {"SemicolonInName", "C:\\NET\\1.msg\r\nC:\\NET\\A;B.msg\r\n", 64, true},
    {"PlusInName", "C:\\NET\\1.msg\r\nC:\\NET\\1+2.msg\r\n", 64, true},
    {"BadNameBeforeAGoodOne", "C:\\NET\\1.msg\r\nC:\\NET\\A;B.msg\r\nC:\\NET\\2.msg\r\n", 64, true},
    {"DriveThatIsNone", "C:\\NET\\1.msg\r\nQ:\\NET\\1.msg\r\n", 68, true},
    // An entry longer than the reader holds fails as a name too long
    // does, at its own slot, whatever names beyond the bound.
    {"NameTooLong", "C:\\NET\\1.msg\r\nC:\\NET\\" + std::string(5000, 'A') + ".msg\r\n", 64, true},
    {"GoodNameSpelledLongerThanAnEntryIsHeld", "C:\\NET\\1.msg\r\nC:\\NET" + repeated("\\.", 600) + "\\1.msg\r\n",
     64, true},
    {"NameTooLongOnADriveThatIsNone", "C:\\NET\\1.msg\r\nQ:\\" + std::string(5000, 'A') + "\r\n", 68, true},
};

void PrintTo(const ListFailure& failure, std::ostream* out) { *out << failure.name; }

class ListFailures : public ::testing::TestWithParam<std::tuple<ListPass, ListFailure>>, protected WatchedFiles {};

TEST_P(ListFailures, TrapKeepingTheListAndWhatFollows) {
  const auto& [pass, failure] = GetParam();
  fileSystem.putFile("C:\\DV.$$$", failure.list);
  fileSystem.putFile("C:\\NET\\1.msg", messageFile(4));
  fileSystem.putFile("C:\\NET\\2.msg", messageFile(4));

  const RunResult run = runListPass(pass.run, watched);

  EXPECT_EQ(run.output, trapLines(failure.failureNumber));
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_EQ(bytesOf("C:\\DV.$$$"), failure.list);
  EXPECT_EQ(bytesOf("C:\\NET\\1.msg"), failure.firstHandled ? pass.handledBytes : messageFile(4));
  EXPECT_EQ(bytesOf("C:\\NET\\2.msg"), messageFile(4));
  for (const MemoryOperation operation : {MemoryOperation::write, MemoryOperation::remove}) {
    const bool handling = failure.firstHandled && operation == pass.handledWith;
    EXPECT_EQ(fileSystem.callCount(operation), handling ? 1 : 0)
        << (operation == MemoryOperation::write ? "writes" : "deletions");
  }
  EXPECT_EQ(fileSystem.callCount(MemoryOperation::create), 0);
  EXPECT_EQ(watched.breaches, std::vector<std::string>{});
  EXPECT_EQ(fileSystem.openHandleCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(ListPasses, ListFailures,
                         ::testing::Combine(::testing::ValuesIn(listPasses), ::testing::ValuesIn(listFailures)),
                         [](const ::testing::TestParamInfo<ListFailures::ParamType>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace dravolk
