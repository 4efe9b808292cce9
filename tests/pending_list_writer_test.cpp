// DV.$$$ as the Init pass writes it: the two forms, a full replacement of
// an older list, and a disk that fills while it is written.
#include <gtest/gtest.h>

#include "control/failure.h"
#include "control/files.h"
#include "control/run_context.h"
#include "passes/pending_list.h"
#include "platform/host.h"
#include "support/memory_file_system.h"
#include "support/netmail_files.h"
#include "support/program_run.h"

namespace dravolk {
namespace {

using testing::consoleLines;

// Each case is written over the same older file, so the result must be the exact bytes with
// nothing kept from before. An empty path list gives the NONE line and not an empty file, which
// the reader would refuse.
TEST(PendingListWriter, WritesOneLinePerPathOrTheNoneMarkerReplacingAnOlderList) {
  std::vector<std::string> manyPaths;
  for (int number = 300; number >= 1; --number) manyPaths.push_back("C:\\FD\\NET\\" + std::to_string(number) + ".msg");
  const std::string longPath = "C:\\" + std::string(700, 'L') + ".msg";  // longer than the output buffer
  const struct {
    const char* title;
    std::vector<std::string> paths;
    std::string bytes;
  } cases[] = {
      {"none", {}, "NONE\r\n"},
      {"one path without a directory", {"12.msg"}, "12.msg\r\n"},
      {"paths in the order given", {"C:\\FD\\NET\\100.msg", "C:\\FD\\NET\\-3.msg"},
       "C:\\FD\\NET\\100.msg\r\nC:\\FD\\NET\\-3.msg\r\n"},
      {"the same path twice", {"12.msg", "12.msg"}, "12.msg\r\n12.msg\r\n"},
      {"a line longer than the buffer", {longPath, "1.msg"}, longPath + "\r\n1.msg\r\n"},
      {"many buffers", manyPaths, consoleLines(manyPaths)},
  };
  testing::TempDir directory;
  // Declared after the TempDir, so the old working directory is restored before the temporary one
  // is removed.
  testing::WorkingDirectory inDirectory(directory.path());
  testing::FreshHostFileSystem host;
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.title);
    // 5001 old bytes, far more than "NONE\r\n" needs: a writer that overwrote without truncating
    // would leave x bytes behind the new list.
    testing::writeFileBytes(directory / "DV.$$$", std::string(5000, 'x') + "\x1a");
    const testing::RunResult run = testing::runInProcess(host.fileSystem(), [&](dravolk::Run& run) {
      writePendingList(run, entry.paths);
      // Checked inside the run, since the end of the run could close a file that the writer had
      // left open.
      EXPECT_EQ(openFileCount(run), 0u);
    });
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(testing::readFileBytes(directory / "DV.$$$"), entry.bytes);
  }
}

TEST(PendingListWriter, CreatesTheListWhereThereWasNone) {
  testing::TempDir directory;
  testing::WorkingDirectory inDirectory(directory.path());
  testing::FreshHostFileSystem host;
  testing::runInProcess(host.fileSystem(), [](dravolk::Run& run) { writePendingList(run, {"1.msg"}); });
  EXPECT_EQ(testing::readFileBytes(directory / "DV.$$$"), "1.msg\r\n");
}

// The 100 lines come to 1492 bytes, more than the largest room below, so each round must run out
// of space.
TEST(PendingListWriter, ADiskThatFillsLeavesWhatFitClosedAndEndsWithDiskFull) {
  testing::MemoryFileSystem memory;
  std::vector<std::string> paths;
  for (int number = 100; number >= 1; --number) paths.push_back("C:\\NET\\" + std::to_string(number) + ".msg");
  const std::string complete = consoleLines(paths);
  // The values lie on and beside multiples of 512, where a buffer goes out. With 1000, the first
  // 512 bytes fit whole and the next write gets only 488 in.
  for (std::uint64_t room : {0, 1, 511, 512, 1000, 1024}) {
    SCOPED_TRACE(room);
    // Empties the list left by the round before, so that the room set next is all that this round
    // can fill.
    memory.putFile("C:\\DV.$$$");
    memory.setFreeBytes('C', room);
    const testing::RunResult run = testing::runInProcess(memory, [&](dravolk::Run& run) { writePendingList(run, paths); });
    EXPECT_EQ(run.exitCode, 255);
    // The trap, then the host's report that the lines still buffered could
    // not be written out when the run closed the file.
    EXPECT_EQ(run.output, testing::trapLines(failure::diskFull) +
                              hostLateFailureReport(failureName(failure::diskFull), failure::diskFull));
    // An assertion that ends the test here, because the next line dereferences the pointer.
    ASSERT_NE(memory.file("C:\\DV.$$$"), nullptr);
    EXPECT_EQ(memory.file("C:\\DV.$$$")->bytes, complete.substr(0, room));
    EXPECT_EQ(memory.openHandleCount(), 0u);
  }
}

}  // namespace
}  // namespace dravolk
