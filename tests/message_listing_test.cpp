// The listing on real directories: what counts as a message file, how its
// name reads as a number, the order, and the 16-bit limits.
#include <gtest/gtest.h>

#include <fstream>

#include "control/failure.h"
#include "control/run_context.h"
#include "scan/message_listing.h"
#include "support/netmail_files.h"
#include "support/program_run.h"

namespace dravolk {
namespace {

namespace fs = std::filesystem;

// These tests put real files into the NET directory of a temporary directory, list them through
// listMessageNumbers and compare the whole vector of numbers. The fixture makes NET before each
// test and keeps the working directory and the host file system for as long as the test runs.
// Tests that list in a loop empty NET and begin a new run each time. Where a listing must fail,
// failureOf turns the raised Failure into its number, with 0 for a body that ended normally.
int failureOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const Failure& raised) {
    return raised.number;
  }
  return 0;
}

void touch(const fs::path& file) { std::ofstream{file}; }

class MessageListingTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(directory_ / "NET"); }

  std::vector<std::int16_t> listNet() { return listMessageNumbers(host_.run(), "NET\\*.msg"); }

  // Members are built in this order and destroyed in reverse: inDirectory_ takes the path of
  // directory_, so it must come after it and ends before it.
  testing::TempDir directory_;
  testing::WorkingDirectory inDirectory_{directory_.path()};
  testing::FreshHostFileSystem host_;
};

TEST_F(MessageListingTest, ReadsEveryNameAsANumber) {
  // An exponent may be written with E or D, so 12D2 is 12 times 100; &H1F is read as hexadecimal
  // and &O17 as octal. A name that begins with no number reads as 0, just as 0.MSG does.
  const struct {
    const char* name;
    std::int16_t number;
  } cases[] = {
      {"12.MSG", 12},   {"012.MSG", 12},  {"0.MSG", 0},       {"README.MSG", 0},
      {"1E3.MSG", 1000}, {"12D2.MSG", 1200}, {"&H1F.MSG", 31},   {"&O17.MSG", 15},
      {"-5.msg", -5},   {"32767.msg", 32767}, {"-32768.MSG", -32768}, {"7.Msg", 7},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    // Each name is listed alone: files left from earlier cases would add their own numbers to the
    // vector.
    fs::remove_all(directory_ / "NET");
    fs::create_directory(directory_ / "NET");
    touch(directory_ / "NET" / entry.name);
    host_.startNewRun();
    EXPECT_EQ(listNet(), std::vector<std::int16_t>{entry.number});
  }
}

TEST_F(MessageListingTest, SortsAscendingAndKeepsDuplicates) {
  // Byte boundaries and both ends of the range too: the order is that of
  // signed 16-bit numbers.
  for (const char* name : {"7.MSG", "100.msg", "5.MSG", "9.msg", "1.MSG", "12.MSG", "012.MSG", "README.MSG",
                           "-5.msg", "3.Msg", "256.msg", "255.msg", "-256.msg", "-255.msg", "32767.msg",
                           "-32768.msg", "-1.msg", "32512.msg"}) {
    touch(directory_ / "NET" / name);
  }
  // 12.MSG and 012.MSG are two names with one number, so 12 stands twice; the 0 comes from
  // README.MSG.
  EXPECT_EQ(listNet(), (std::vector<std::int16_t>{-32768, -256, -255, -5, -1, 0, 1, 3, 5, 7, 9, 12, 12, 100, 255, 256,
                                                  32512, 32767}));
}

TEST_F(MessageListingTest, ListsOnlyOrdinaryFilesWithTheExtensionMsg) {
  touch(directory_ / "NET" / "5.MSG");
  touch(directory_ / "NET" / ".6.MSG");  // hidden
  fs::create_directory(directory_ / "NET" / "7.MSG");
  touch(directory_ / "NET" / "8.TXT");
  touch(directory_ / "NET" / "9.MSGX");
  touch(directory_ / "NET" / "10");
#ifdef _WIN32  // MinGW's library makes no symbolic links
  EXPECT_EQ(listNet(), (std::vector<std::int16_t>{5}));
#else
  touch(directory_ / "outside.msg");
  fs::create_symlink(directory_ / "outside.msg", directory_ / "NET" / "11.msg");  // a link, even to a file
  touch(directory_ / "NET" / "12.msg");
  // Where the host tells case apart these are two files, but they are the same DOS name, unlike
  // 12.MSG and 012.MSG.
  touch(directory_ / "NET" / "12.MSG");  // one name, listed once
  EXPECT_EQ(listNet(), (std::vector<std::int16_t>{5, 12}));
#endif
}

TEST_F(MessageListingTest, NothingListedGivesTheSingleNumberZero) {
  // The vector is not empty even here, so a caller cannot tell this result from that of a
  // directory holding only 0.MSG.
  EXPECT_EQ(listNet(), std::vector<std::int16_t>{0}) << "empty directory";
  EXPECT_EQ(listMessageNumbers(host_.run(), "MISSING\\*.msg"), std::vector<std::int16_t>{0}) << "missing directory";
}

TEST_F(MessageListingTest, ANumberOutsideSixteenBitsIsOverflow) {
  for (const char* name : {"40000.MSG", "-32769.MSG", "1E400.MSG"}) {
    SCOPED_TRACE(name);
    fs::remove_all(directory_ / "NET");
    fs::create_directory(directory_ / "NET");
    // A valid name lies beside the bad one: a single number out of range fails the whole listing,
    // and 5 is not returned.
    touch(directory_ / "NET" / "5.MSG");
    touch(directory_ / "NET" / name);
    host_.startNewRun();
    EXPECT_EQ(failureOf([&] { listNet(); }), failure::overflow);
  }
}

TEST_F(MessageListingTest, ManyNamesGrowTheNameListUntilItWouldPassSixteenBits) {
  // The name list grows by 100 whenever its last slot is filled, so the
  // 32,700th name asks for slot 32,800: the largest directory it can list
  // holds 32,699 names.
  for (int number = 1; number <= 32699; ++number) {
    touch(directory_ / "NET" / (std::to_string(number) + ".msg"));
  }
  const std::vector<std::int16_t> numbers = listNet();
  ASSERT_EQ(numbers.size(), 32699u);
  for (std::size_t i = 0; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], static_cast<std::int16_t>(i + 1));

  // This is the 32,700th name. It reads as 0, which fits, so the overflow can only come from the
  // number of names.
  touch(directory_ / "NET" / "README.MSG");
  host_.startNewRun();
  EXPECT_EQ(failureOf([&] { listNet(); }), failure::overflow);
}

TEST_F(MessageListingTest, TheNameListGrowsPastEachHundred) {
  // 99 names leave the last of 100 slots free, 100 fill it and make the list grow, 101 use the new
  // part, and 250 grow it twice.
  for (int count : {99, 100, 101, 250}) {
    SCOPED_TRACE(count);
    fs::remove_all(directory_ / "NET");
    fs::create_directory(directory_ / "NET");
    // The files are made from the highest number down, so a listing in order of creation would
    // fail the checks of both ends.
    for (int number = count; number >= 1; --number) {
      touch(directory_ / "NET" / (std::to_string(number) + ".MSG"));
    }
    host_.startNewRun();
    const std::vector<std::int16_t> numbers = listNet();
    ASSERT_EQ(numbers.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(numbers.front(), 1);
    EXPECT_EQ(numbers.back(), count);
  }
}

}  // namespace
}  // namespace dravolk
