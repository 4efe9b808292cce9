// Which messages the selection keeps, in which order, and what it reads
// when a listed number names no file.
#include <gtest/gtest.h>

#include "control/failure.h"
#include "control/files.h"
#include "control/path_list.h"
#include "control/run_context.h"
#include "scan/robot_selection.h"
#include "support/netmail_files.h"
#include "support/program_run.h"

namespace dravolk {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Builds a header in memory from the raw name field and attribute word. std::copy checks no
// bounds, so messageHeaderBytes must not give more bytes than header.bytes holds.
MessageHeader headerOf(std::string_view toNameField, std::uint16_t attributes) {
  const std::string bytes = testing::messageHeaderBytes(toNameField, attributes);
  MessageHeader header;
  std::copy(bytes.begin(), bytes.end(), header.bytes.begin());
  return header;
}

// The field is cut at its first NUL, then upper-cased and stripped of blanks, and must equal VORN
// as a whole. "\0VORN" is therefore an empty name, and a tab is not a blank and spoils the match.
// The last case has 31 blanks and 4 letters, 35 bytes, which leaves the 36th for the NUL.
TEST(IsRobotMessage, ComparesTheNameBeforeItsNulUpperCasedAndTrimmed) {
  const struct {
    std::string field;
    bool selected;
  } cases[] = {
      {"VORN", true},
      {"vorn", true},
      {"Vorn", true},
      {"   VORN  ", true},
      {"VORN\0stray bytes"s, true},
      {"VORN\0\xff\x01"s, true},
      {"", false},
      {"\0VORN"s, false},
      {"VORN\t", false},
      {"\tVORN", false},
      {"VORN.", false},
      {"VORN BOT", false},
      {"V ORN", false},
      {"XVORN", false},
      {"VORNX", false},
      {"VOR", false},
      {"VORN\xe9", false},
      {std::string(31, ' ') + "VORN", true},  // the NUL is the field's last byte
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(::testing::PrintToString(entry.field));
    EXPECT_EQ(isRobotMessage(headerOf(entry.field, 0)), entry.selected);
  }
}

// The three marks are 4, 8 and 256, together 268. One of them is enough to refuse a message, and
// other bits have no say: 0xFEF3 has all bits set but these three and is still selected.
TEST(IsRobotMessage, AnyOfReceivedSentLocalMarksTheMessageHandled) {
  const struct {
    std::uint16_t attributes;
    bool selected;
  } cases[] = {
      {0, true},      {1, true},       {16, true},      {0x8000 | 0x0200 | 0x0003, true}, {0xFEF3, true},
      {4, false},     {8, false},      {256, false},    {4 | 8, false},                   {8 | 256, false},
      {268, false},   {0xFFFF, false},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.attributes);
    EXPECT_EQ(isRobotMessage(headerOf("VORN", entry.attributes)), entry.selected);
  }
}

TEST(IsRobotMessage, AToNameWithoutNulIsAnIllegalFunctionCallUnlessTheMessageIsHandled) {
  // 36 bytes fill the whole field and leave no room for a NUL. Attribute 1 is not one of the
  // handled marks, so the name is looked at and the missing NUL raises.
  const std::string full(36, 'V');
  try {
    isRobotMessage(headerOf(full, 1));
    ADD_FAILURE() << "no failure";
  } catch (const Failure& raised) {
    EXPECT_EQ(raised.number, failure::illegalFunctionCall);
  }
  // The marks are looked at first: a handled message's name is never read.
  for (std::uint16_t handled : {4, 8, 256}) EXPECT_FALSE(isRobotMessage(headerOf(full, handled)));
}

// The prefix is used as given, so it must bring its own final backslash. The number has no padding
// and no leading blank, and the ends of the signed 16-bit range come out whole.
TEST(MessagePath, IsThePrefixThePlainNumberAndMsg) {
  EXPECT_EQ(messagePath("C:\\FD\\NET\\", 12), "C:\\FD\\NET\\12.msg");
  EXPECT_EQ(messagePath("", 0), "0.msg");
  EXPECT_EQ(messagePath("", -5), "-5.msg");
  EXPECT_EQ(messagePath("NET\\", -32768), "NET\\-32768.msg");
  EXPECT_EQ(messagePath("NET\\", 32767), "NET\\32767.msg");
}

class RobotSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(directory_ / "NET"); }

  void message(const std::string& name, std::string_view toName, std::uint16_t attributes = 0) {
    testing::writeMessageFile(directory_ / "NET" / name, toName, attributes);
  }
  // Gives the count of files listed, not of those selected, unless none was selected: then it is
  // 0. The selected paths are found in paths_. The relative pattern works because the working
  // directory is the temporary one.
  std::int16_t select() { return selectRobotMessages(host_.run(), "NET\\*.msg", "NET\\", paths_); }
  std::vector<std::string> netNames() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory_ / "NET")) {
      names.push_back(entry.path().filename().string());
    }
    // A directory iterator has no defined order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempDir directory_;
  // The order of these members counts: the directory must exist before it is entered, and it is
  // left again before it is removed.
  testing::WorkingDirectory inDirectory_{directory_.path()};
  testing::FreshHostFileSystem host_;
  PathList paths_ = createPathList();
};

TEST_F(RobotSelectionTest, KeepsTheRobotsUnhandledMessagesHighestNumberFirst) {
  message("3.MSG", "VORN");
  message("12.MSG", "vorn");
  message("100.MSG", " Vorn ");
  message("50.MSG", "SYSOP");
  message("60.MSG", "VORN", attribute::received);
  // Five files are listed and three kept. The order is by number: as text, "3" would come before
  // "12" and "100".
  EXPECT_EQ(select(), 5);
  EXPECT_EQ(paths_.slots, (std::vector<std::string>{"NET\\100.msg", "NET\\12.msg", "NET\\3.msg"}));
}

TEST_F(RobotSelectionTest, PathsComeFromTheNumberWhateverTheNameOnDisk) {
  message("7.Msg", "VORN");
  message("8.msg", "VORN");
  message("-5.msg", "VORN");
  // The path is rebuilt from the number, so this file would need to be called 42.msg. It still
  // counts among the four listed.
  message("0042.MSG", "VORN");  // read as 42, and 42.msg is not there
  EXPECT_EQ(select(), 4);
  EXPECT_EQ(paths_.slots, (std::vector<std::string>{"NET\\8.msg", "NET\\7.msg", "NET\\-5.msg"}));
}

// 012.MSG gives number 12 and README.MSG gives 0, but neither 12.msg nor 0.msg exists. Both are
// passed over, and looking for them must not create them.
TEST_F(RobotSelectionTest, ANameThatIsNotTheNumbersFileSelectsNothingAndCreatesNothing) {
  message("012.MSG", "VORN");
  message("README.MSG", "VORN");
  EXPECT_EQ(select(), 0);
  // With nothing selected the list keeps its 25 empty slots; it is cut to size only when there is
  // something to hold.
  EXPECT_EQ(paths_.slots, std::vector<std::string>(25)) << "the path list is left as it was";
  EXPECT_EQ(netNames(), (std::vector<std::string>{"012.MSG", "README.MSG"}));
}

// Both names give number 12, so both lead to 12.msg, which is read twice. The SYSOP header in
// 012.MSG is never looked at, otherwise only one path would be kept.
TEST_F(RobotSelectionTest, AFileListedTwiceIsSelectedTwice) {
  message("12.MSG", "VORN");
  message("012.MSG", "SYSOP");
  EXPECT_EQ(select(), 2);
  EXPECT_EQ(paths_.slots, (std::vector<std::string>{"NET\\12.msg", "NET\\12.msg"}));
}

// README.MSG counts as number 0, and the missing 0.msg must not disturb the selection already
// made.
TEST_F(RobotSelectionTest, MessageZeroMissingBesideASelectedOne) {
  message("5.MSG", "VORN");
  message("README.MSG", "SYSOP");
  EXPECT_EQ(select(), 2);
  EXPECT_EQ(paths_.slots, std::vector<std::string>{"NET\\5.msg"});
  EXPECT_EQ(netNames(), (std::vector<std::string>{"5.MSG", "README.MSG"}));
}

TEST_F(RobotSelectionTest, AnEmptyDirectorySelectsNothingAndCreatesNothing) {
  EXPECT_EQ(select(), 0);
  EXPECT_TRUE(netNames().empty());
}

TEST_F(RobotSelectionTest, AShortOrReadOnlyMessageIsReadAsItIs) {
  // The 80 bytes hold the name but not the whole header. The message is still selected, so what is
  // missing must not read as a handled mark; the empty 2.MSG has no name and is left out.
  testing::writeFileBytes(directory_ / "NET" / "1.MSG", testing::messageHeaderBytes("VORN", 0).substr(0, 80));
  testing::writeFileBytes(directory_ / "NET" / "2.MSG", "");
  message("3.MSG", "VORN");
  // Without write permission the file can still be selected, which shows that the scan needs to
  // open it for reading only.
  fs::permissions(directory_ / "NET" / "3.MSG", fs::perms::owner_read | fs::perms::group_read);
  EXPECT_EQ(select(), 3);
  EXPECT_EQ(paths_.slots, (std::vector<std::string>{"NET\\3.msg", "NET\\1.msg"}));
}

// 25 slots exist at the start, so message 26 forces the list to grow. The first and last paths
// show that growing keeps the earlier entries, and the size shows that spare slots are cut.
TEST_F(RobotSelectionTest, TheTwentySixthSelectionGrowsThePathList) {
  for (int number = 1; number <= 26; ++number) message(std::to_string(number) + ".MSG", "VORN");
  EXPECT_EQ(select(), 26);
  ASSERT_EQ(paths_.slots.size(), 26u);
  EXPECT_EQ(paths_.slots.front(), "NET\\26.msg");
  EXPECT_EQ(paths_.slots.back(), "NET\\1.msg");
}

// A missing directory raises, while an existing one without messages just gives 0.
TEST_F(RobotSelectionTest, AMissingDirectoryIsPathNotFound) {
  try {
    selectRobotMessages(host_.run(), "GONE\\*.msg", "GONE\\", paths_);
    ADD_FAILURE() << "no failure";
  } catch (const Failure& raised) {
    EXPECT_EQ(raised.number, failure::pathNotFound);
  }
  EXPECT_FALSE(fs::exists(directory_ / "GONE"));
}

// 40 messages are opened in turn within one run that is still alive, so a file left open by the
// scan would show in the count.
TEST_F(RobotSelectionTest, EachMessageFileIsClosedAfterItsHeader) {
  for (int number = 1; number <= 40; ++number) message(std::to_string(number) + ".MSG", "VORN");
  select();
  EXPECT_EQ(openFileCount(host_.run()), 0u);
}

}  // namespace
}  // namespace dravolk
