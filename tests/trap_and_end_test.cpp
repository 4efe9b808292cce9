// The fatal-failure trap and the end of a run, in process: what the trap
// prints, and what endProgram does with files a failure left open.
#include <gtest/gtest.h>

#include "control/console.h"
#include "control/failure.h"
#include "control/files.h"
#include "control/end_program.h"
#include "control/program.h"
#include "control/run_context.h"
#include "support/memory_file_system.h"
#include "support/program_run.h"

namespace dravolk {
namespace {

using testing::MemoryFileSystem;
using testing::runInProcess;
using testing::trapLines;

TEST(Trap, PrintsItsLinesAndEndsWith255) {
  for (const int number : {5, 6, 7, 9, 53, 61, 62, 64, 67, 68, 70, 71, 75, 76}) {
    const auto run = runInProcess([&](dravolk::Run&) { raiseFailure(number); });
    EXPECT_EQ(run.output, trapLines(number)) << number;
    EXPECT_EQ(run.exitCode, 255) << number;
  }
}

TEST(Trap, FollowsWhatTheRunPrintedOnTheSameLine) {
  const auto run = runInProcess([](dravolk::Run& run) {
    printText(run, "half a line");
    raiseFailure(53);
  });
  EXPECT_EQ(run.output, "half a line" + trapLines(53));
}

class EndOfRun : public ::testing::Test {
 protected:
  MemoryFileSystem disk;
};

TEST_F(EndOfRun, WritesOutTheLinesOfAFileAFailureLeftOpen) {
  disk.putFile("C:\\DV.$$$", "OLD CONTENTS THAT ARE LONGER\r\n");
  const auto run = runInProcess(disk, [](dravolk::Run& run) {
    const FileNumber list = openFileChecked(run, "DV.$$$", OpenMode::writing);
    writeFileLine(run, list, "C:\\NET\\2.msg");
    writeFileLine(run, list, "C:\\NET\\1.msg");
    raiseFailure(57);
  });
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_EQ(run.output, trapLines(57));
  EXPECT_EQ(disk.file("C:\\DV.$$$")->bytes, "C:\\NET\\2.msg\r\nC:\\NET\\1.msg\r\n");
  EXPECT_EQ(disk.openHandleCount(), 0u);
}

TEST_F(EndOfRun, ClosesFilesOnANormalEndToo) {
  const auto run = runInProcess(disk, [](dravolk::Run& run) {
    const FileNumber list = openFileChecked(run, "DV.$$$", OpenMode::writing);
    writeFileLine(run, list, "NONE");
    endProgram(run, 0);
  });
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(disk.file("C:\\DV.$$$")->bytes, "NONE\r\n");
  EXPECT_EQ(disk.openHandleCount(), 0u);
}

TEST_F(EndOfRun, AFailureWhileWritingOutAfterTheTrapIsReportedByTheHost) {
  // The disk takes the first buffer but not the rest: the trap reports 61,
  // and writing out the rest at the end fails once more.
  disk.setFreeBytes('C', 600);
  const auto run = runInProcess(disk, [](dravolk::Run& run) {
    const FileNumber list = openFileChecked(run, "DV.$$$", OpenMode::writing);
    for (int i = 0; i < 100; ++i) writeFileLine(run, list, "C:\\FD\\NET\\" + std::to_string(i) + ".msg");
  });
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_EQ(run.output, trapLines(61) + "\r\nDisk full in module DRAVOLK at address 0000:003D\r\n");
  const std::string& written = disk.file("C:\\DV.$$$")->bytes;
  EXPECT_EQ(written.size(), 600u);
  std::string intended;
  for (int i = 0; i < 100; ++i) intended += "C:\\FD\\NET\\" + std::to_string(i) + ".msg\r\n";
  EXPECT_EQ(written, intended.substr(0, 600)) << "what reached the disk is a prefix of the lines";
  EXPECT_EQ(disk.openHandleCount(), 0u);
}

TEST_F(EndOfRun, ALateFailureStillEndsWith255) {
  disk.setFreeBytes('C', 3);
  const auto run = runInProcess(disk, [](dravolk::Run& run) {
    const FileNumber list = openFileChecked(run, "DV.$$$", OpenMode::writing);
    writeFileLine(run, list, "NONE");
    endProgram(run, 0);
  });
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_EQ(run.output, "\r\nDisk full in module DRAVOLK at address 0000:003D\r\n");
}

// Whatever a run leaves behind (a half line, an open file, the trap
// entered, a small read-ahead), the next run over the same disk starts
// clean: it is a new record, not the old one emptied.
TEST_F(EndOfRun, ARunAfterAFailedOneKeepsNothingOfIt) {
  disk.putFile("C:\\DV.$$$", "C:\\NET\\1.msg\r\n");
  const auto first = runInProcess(
      disk,
      [](dravolk::Run& run) {
        openFileChecked(run, "DV.$$$", OpenMode::reading);
        EXPECT_EQ(peekBytes(run, 1), "C");  // one byte read ahead
        printText(run, std::string(70, 'x'));
        raiseFailure(62);
      },
      1);
  EXPECT_EQ(first.exitCode, 255);
  EXPECT_EQ(disk.openHandleCount(), 0u);

  const auto second = runInProcess(disk, [](dravolk::Run& run) {
    EXPECT_EQ(openFileCount(run), 0u);
    openFileChecked(run, "DV.$$$", OpenMode::reading);
    EXPECT_EQ(peekBytes(run, 1), "C:\\NET\\1.msg\r\n");  // the usual block read ahead
    printText(run, std::string(70, 'y'));
    raiseFailure(53);
  });
  // From column 0, so the item is not wrapped first; the trap's lines in
  // full, as the trap of this run was never entered.
  EXPECT_EQ(second.output, std::string(70, 'y') + "\r\n" + trapLines(53));
  EXPECT_EQ(second.exitCode, 255);
}

}  // namespace
}  // namespace dravolk
