// Init on message files that another program wrote: Debian's crashmail
// tosser, which leaves stray bytes behind the NUL of each name field and
// marks every message it imports Sent.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/netmail_files.h"
#include "support/outside_tool.h"
#include "support/program_run.h"

namespace dravolk {
namespace {

namespace fs = std::filesystem;
using testing::consoleLines;
using testing::readFileBytes;

const fs::path fixtureScript = fs::path(DRAVOLK_SOURCE_DIR) / "tests/support/crashmail_fixture.sh";
const fs::path checkedInNetmail = fs::path(DRAVOLK_SOURCE_DIR) / "tests/fixtures/crashmail/netmail";

std::string someRowOutput(int listed, int selected) {
  return testing::bannerBytes() + consoleLines({"Scanning Netmail Directory.........."}) + " " +
         std::to_string(listed) + " " + consoleLines({" Netmail Messages Processed"}) + " " +
         std::to_string(selected) + " " + consoleLines({" Vorn Messages Processed", "Exiting with Errorlevel 1"});
}

std::map<std::string, std::string> filesOf(const fs::path& directory) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(directory)) {
    files[entry.path().filename().string()] = readFileBytes(entry.path());
  }
  return files;
}

// Whether the to-name field holds anything but zeros behind its NUL.
bool hasStrayBytesAfterName(const std::string& message) {
  const std::string field = message.substr(36, 36);
  const std::size_t nul = field.find('\0');
  return nul != std::string::npos && field.find_first_not_of('\0', nul) != std::string::npos;
}

void clearSentBit(const fs::path& message) {
  std::string bytes = readFileBytes(message);
  bytes[186] = static_cast<char>(bytes[186] & ~8);
  testing::writeFileBytes(message, bytes);
}

bool crashmailInstalled() {
  return std::system("command -v crashmail >/dev/null && command -v crashwrite >/dev/null") == 0;
}

// Runs the fixture script; the names of the new message files, in order.
std::vector<std::string> tossWithCrashmail(const fs::path& netmail, const std::vector<std::string>& toNames) {
  std::string command = "bash '" + fixtureScript.string() + "' '" + netmail.string() + "'";
  for (const std::string& name : toNames) command += " '" + name + "'";
  std::vector<std::string> names;
  FILE* output = popen(command.c_str(), "r");
  if (output == nullptr) return names;
  char line[256];
  while (std::fgets(line, sizeof line, output) != nullptr) {
    std::string name(line);
    if (!name.empty() && name.back() == '\n') name.pop_back();
    names.push_back(name);
  }
  EXPECT_EQ(pclose(output), 0) << command;
  return names;
}

TEST(CrashmailNetmail, CheckedInMessagesSelectTheRobotsUnsentOnesAndStayAsTheyWere) {
  testing::TempDir work;
  fs::copy(checkedInNetmail, work / "NET");
  const std::map<std::string, std::string> before = filesOf(work / "NET");
  ASSERT_EQ(before.size(), 5u);
  ASSERT_TRUE(hasStrayBytesAfterName(before.at("2.msg")));
  ASSERT_TRUE(hasStrayBytesAfterName(before.at("4.msg")));

  // 2.msg "Vorn" and 4.msg " vorn " are for the robot; 3.msg and 5.msg are
  // not, and 6.msg "VORN" is still marked Sent.
  const testing::RunResult run = testing::runDravolk({"Init", "NET"}, work.path());
  EXPECT_EQ(run.output, someRowOutput(5, 2));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(readFileBytes(work / "DV.$$$"), "NET\\4.msg\r\nNET\\2.msg\r\n");
  EXPECT_EQ(filesOf(work / "NET"), before);
}

TEST(CrashmailNetmail, FreshlyTossedMessagesAreSentUntilAnotherTosserClearsTheBit) {
  DRAVOLK_NEED_TOOL(crashmailInstalled(), "crashmail is not installed (Debian package crashmail)");
  testing::TempDir work;
  const std::vector<std::string> toNames = {"Vorn", "Sysop", "vorn ", "Vorn Robot", " VORN", "All"};
  const std::vector<std::string> files = tossWithCrashmail(work / "TOSSED", toNames);
  ASSERT_EQ(files.size(), toNames.size());

  // As crashmail leaves them: every one is Sent, so none is selected.
  testing::RunResult run = testing::runDravolk({"Init", "TOSSED"}, work.path());
  EXPECT_EQ(run.output, testing::bannerBytes() + consoleLines({"Scanning Netmail Directory..........",
                                                               "No Vorn Messages to proccess",
                                                               "Exiting with errorlevel 0"}));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(readFileBytes(work / "DV.$$$"), "NONE\r\n");

  // A copy with the Sent bit cleared everywhere, as another tosser would
  // leave it: the three messages to the robot are selected, highest first.
  fs::copy(work / "TOSSED", work / "NET");
  for (const std::string& file : files) clearSentBit(work / "NET" / file);
  const std::map<std::string, std::string> before = filesOf(work / "NET");
  run = testing::runDravolk({"Init", "NET"}, work.path());
  EXPECT_EQ(run.output, someRowOutput(static_cast<int>(files.size()), 3));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(readFileBytes(work / "DV.$$$"), consoleLines({"NET\\" + files[4], "NET\\" + files[2], "NET\\" + files[0]}));
  EXPECT_EQ(filesOf(work / "NET"), before);
}

}  // namespace
}  // namespace dravolk
