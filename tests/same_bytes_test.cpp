// The program under test (DRAVOLK_TEST_PROGRAM, say a big-endian or 32-bit
// ARM build under qemu-user) against this build's own dravolk: the same
// cycle on two copies of one netmail directory must leave the same bytes in
// every file and print the same console bytes with the same exit codes. The
// headers are chosen so that an attribute word read in the host's byte
// order, a signed char in the name test or a 32-bit long shows as another
// selection or another bit cleared.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/netmail_files.h"
#include "support/program_run.h"

namespace dravolk::testing {
namespace {

namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;  // path below the run directory -> bytes

Files filesBelow(const fs::path& root) {
  Files files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    // The Linux passes' lock file is the host's, not the mail's: a build for
    // another host makes none.
    if (entry.path().filename() == ".dravolk-pass.lock") continue;
    if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = readFileBytes(entry.path());
  }
  return files;
}

// Where two sets of files part, for a readable failure.
std::string firstDifference(const Files& expected, const Files& actual) {
  for (const auto& [name, bytes] : expected) {
    const auto other = actual.find(name);
    if (other == actual.end()) return name + " is missing";
    if (other->second == bytes) continue;
    std::size_t at = 0;
    while (at < bytes.size() && at < other->second.size() && bytes[at] == other->second[at]) ++at;
    return name + " differs from byte " + std::to_string(at) + " (sizes " + std::to_string(bytes.size()) + " and " +
           std::to_string(other->second.size()) + ")";
  }
  for (const auto& [name, bytes] : actual) {
    if (expected.count(name) == 0) return name + " should not be there";
  }
  return "";
}

std::string headerWith(std::string_view toNameField, std::uint16_t attributeWord,
                       std::uint16_t timesRead, std::uint16_t replyTo) {
  std::string header = messageHeaderBytes(toNameField, attributeWord);
  header[164] = static_cast<char>(timesRead & 0xFF);
  header[165] = static_cast<char>(timesRead >> 8);
  header[184] = static_cast<char>(replyTo & 0xFF);
  header[185] = static_cast<char>(replyTo >> 8);
  return header;
}

void fillNetmail(const fs::path& net) {
  fs::create_directory(net);
  struct Message {
    const char* name;
    std::string_view toNameField;
    std::uint16_t attributeWord;
  };
  // Each attribute word read in the wrong byte order turns a selected
  // message into a skipped one or back: 0x0004 and 0x0400, 0x0100 and 0x0001.
  const Message messages[] = {
      {"1.msg", "VORN", 0x0000},
      {"2.msg", "vorn  ", 0x8001},
      {"3.msg", "VORN", 0x0004},
      {"4.msg", "VORN", 0x0400},
      {"5.msg", "VORN", 0x0100},
      {"6.msg", "VORN", 0x0001},
      {"7.msg", "VORN", 0xFEF3},  // every bit but Received, Sent and Local
      {"8.msg", "VORN\xFF", 0x0000},
      {"9.msg", std::string_view("vOrN\0\xE9\xFF tail", 11), 0x0200},
      {"12.msg", " VORN ", 0x0008},
      {"13.msg", "\xD6VORN", 0x0000},
      {"300.msg", "Vorn", 0x0804},
      {"32767.msg", "VORN", 0x0002},
  };
  std::uint16_t serial = 0x8081;
  for (const Message& message : messages) {
    const std::string text = std::string("Text of ") + message.name + " \xE4\xF6\xFC\r\n";
    writeFileBytes(net / message.name,
                   headerWith(message.toNameField, message.attributeWord, serial, 0xFFFF - serial) + text);
    serial = static_cast<std::uint16_t>(serial * 3 + 0x0101);
  }
  // A short file, which a write-back extends to the whole header, and an empty one.
  writeFileBytes(net / "10.msg", headerWith("VORN", 0x0000, 0x1234, 0x5678).substr(0, 100));
  writeFileBytes(net / "11.msg", "");
}

// The robot stand-in of the Linux build: marks the listed messages Received.
void runRobot(const fs::path& directory) {
  const fs::path robot = fs::read_symlink("/proc/self/exe").parent_path() / "mark_received";
  const std::string command = "cd '" + directory.string() + "' && '" + robot.string() + "' >/dev/null";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "mark_received failed";
}

TEST(SameBytesAsThisBuild, WholeCyclesLeaveEveryByteAsThisBuildLeavesIt) {
  TempDir own;
  TempDir tested;
  fillNetmail(own / "NET");
  fillNetmail(tested / "NET");
  const std::vector<std::vector<std::string>> steps = {
      {"Init", "net"}, {"robot"}, {"Tweek"}, {"robot"}, {"Tweek"}, {"R"},
      {"Init", "NET"}, {"robot"}, {"K"},     {"T"},     {"Init", "net"}};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const std::vector<std::string>& step = steps[i];
    const std::string what = step[0] + (step.size() > 1 ? " " + step[1] : "");
    if (step[0] == "robot") {
      runRobot(own.path());
      runRobot(tested.path());
    } else {
      const RunResult expected = runOwnDravolk(step, own.path());
      const RunResult actual = runDravolk(step, tested.path());
      EXPECT_EQ(actual.output, expected.output) << what;
      EXPECT_EQ(actual.exitCode, expected.exitCode) << what;
      if (i == 0) {
        EXPECT_EQ(expected.exitCode, 1) << "the first Init must find messages";
      }
    }
    const Files expected = filesBelow(own.path());
    ASSERT_EQ(firstDifference(expected, filesBelow(tested.path())), "") << "after " << what;
  }
}

}  // namespace
}  // namespace dravolk::testing
