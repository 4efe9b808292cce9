// `dravolk Init` end to end: the built program in a fresh directory, its
// console bytes, exit code and the pending list it leaves.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include "control/failure.h"
#include "platform/host.h"
#include "support/netmail_files.h"
#include "support/program_run.h"

namespace dravolk {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::consoleLines;
using testing::readFileBytes;
using testing::writeFileBytes;

// A row that gives just a file name and a to-name leaves attributes at 0, so the message is
// written with no attribute bit set.
struct Message {
  std::string name;
  std::string toName;
  std::uint16_t attributes = 0;
};

constexpr const char* scanningLine = "Scanning Netmail Directory..........";
// Put in place before a run so that a list left alone can be told from a rewritten one: its
// C:\FD\NET paths match none that the tests expect Init to write.
const std::string oldPendingList = "C:\\FD\\NET\\7.msg\r\nC:\\FD\\NET\\3.msg\r\nC:\\FD\\NET\\1.msg\r\n";

// The sign takes the first column and a blank follows the digits: 10 gives " 10 " and -5 gives "-5
// ".
std::string numberForm(int value) { return (value < 0 ? "-" : " ") + std::to_string(std::abs(value)) + " "; }

// The numbers stay outside consoleLines so that each shares a line with its text. The blank after
// the number and the one before the text both count, so 10 reads " 10  Netmail Messages
// Processed".
std::string someRowOutput(int listed, int selected) {
  return testing::bannerBytes() + consoleLines({scanningLine}) + numberForm(listed) +
         consoleLines({" Netmail Messages Processed"}) + numberForm(selected) +
         consoleLines({" Vorn Messages Processed", "Exiting with Errorlevel 1"});
}

std::string noneRowOutput() {
  return testing::bannerBytes() +
         consoleLines({scanningLine, "No Vorn Messages to proccess", "Exiting with errorlevel 0"});
}

// The scanning line comes before the trap even for a bad directory argument, so a failure is
// expected to show after that line has been printed.
std::string failureOutput(int number) {
  return testing::bannerBytes() + consoleLines({scanningLine}) + testing::trapLines(number);
}

// The pending list has the same line form as the console, so one helper builds both.
std::string listedForm(const std::vector<std::string>& paths) { return consoleLines(paths); }

// GoogleTest builds a new fixture for each test, but the rows of a table inside one test share
// work_. Such loops therefore have to reset NET and the pending list themselves.
class InitPassTest : public ::testing::Test {
 protected:
  fs::path net() const { return work_ / "NET"; }
  fs::path pendingList() const { return work_ / "DV.$$$"; }

  // Creates NET even for an empty row, which then tests an empty directory rather than a missing
  // one. Files already there stay, so loops call remove_all first.
  void makeNet(const std::vector<Message>& messages) {
    fs::create_directories(net());
    for (const Message& message : messages) {
      testing::writeMessageFile(net() / message.name, message.toName, message.attributes);
    }
  }
  // Sorted because directory_iterator gives no fixed order, and two snapshots could otherwise
  // differ with nothing changed.
  std::vector<std::string> netNames() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(net())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Puts "Init" before the given arguments and runs in work_, where the relative NET and DV.$$$
  // are found. An explicit empty list, init({}), runs Init with no directory at all.
  testing::RunResult init(const std::vector<std::string>& more = {"NET"},
                          const std::map<std::string, std::string>& environment = {}) {
    std::vector<std::string> arguments = {"Init"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return testing::runDravolk(arguments, work_.path(), environment);
  }

  testing::TempDir work_;
};

// In "three of ten", messages 2, 7, 8 and 10 have other to-names and 4, 5 and 6 carry attribute 4,
// 8 or 256. That leaves 9, 3 and 1: letter case and blanks around the name don't matter, nor do
// attributes 1 and 16.
TEST_F(InitPassTest, SomeRowListsTheSelectedPathsHighestFirst) {
  // listed counts directory entries and paths holds the selected ones, so README.MSG adds to the
  // first alone. A path is built from the number, not the name on disk: 012.MSG counts as 12, so
  // 12.msg is looked up and listed twice. The s suffix on the stray-bytes literal keeps what
  // follows the NUL.
  const struct {
    const char* title;
    std::vector<Message> messages;
    int listed;
    std::vector<std::string> paths;
  } cases[] = {
      {"three of ten",
       {{"1.MSG", "VORN"}, {"2.MSG", "SYSOP"}, {"3.MSG", "vorn", 1}, {"4.MSG", "VORN", 4}, {"5.MSG", "VORN", 8},
        {"6.MSG", "VORN", 256}, {"7.MSG", "VORN BOT"}, {"8.MSG", ""}, {"9.MSG", "  Vorn  ", 16}, {"10.MSG", "All"}},
       10,
       {"NET\\9.msg", "NET\\3.msg", "NET\\1.msg"}},
      {"one message", {{"1.MSG", "VORN"}}, 1, {"NET\\1.msg"}},
      {"stray bytes after the name's NUL", {{"4.msg", "Vorn\0\x7f\x12\xff\x01Sysop"s}}, 1, {"NET\\4.msg"}},
      {"12.MSG beside 012.MSG", {{"12.MSG", "VORN"}, {"012.MSG", "SYSOP"}}, 2, {"NET\\12.msg", "NET\\12.msg"}},
      {"README.MSG beside 5.MSG", {{"README.MSG", "VORN"}, {"5.MSG", "VORN"}}, 2, {"NET\\5.msg"}},
      {"names in any case on disk",
       {{"7.Msg", "VORN"}, {"8.msg", "VORN"}, {"9.MSG", "VORN"}},
       3,
       {"NET\\9.msg", "NET\\8.msg", "NET\\7.msg"}},
      {"negative numbers", {{"-5.msg", "VORN"}, {"3.msg", "VORN"}}, 2, {"NET\\3.msg", "NET\\-5.msg"}},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.title);
    fs::remove_all(net());
    makeNet(entry.messages);
    // Doubled to 102 bytes, while the longest list expected here has 33, so an overwrite that
    // failed to truncate would leave a tail and be caught.
    writeFileBytes(pendingList(), oldPendingList + oldPendingList);
    const testing::RunResult run = init();
    EXPECT_EQ(run.output, someRowOutput(entry.listed, static_cast<int>(entry.paths.size())));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(readFileBytes(pendingList()), listedForm(entry.paths));
  }
}

// No list exists beforehand, so Init has to create it. The order is by number, not by text: 26
// comes before 9, which a descending text sort would reverse.
TEST_F(InitPassTest, TwentySixSelectedMessagesAreAllListed) {
  std::vector<Message> messages;
  std::vector<std::string> paths;
  for (int number = 26; number >= 1; --number) {
    messages.push_back({std::to_string(number) + ".MSG", "VORN"});
    paths.push_back("NET\\" + std::to_string(number) + ".msg");
  }
  makeNet(messages);
  const testing::RunResult run = init();
  EXPECT_EQ(run.output, someRowOutput(26, 26));
  EXPECT_EQ(readFileBytes(pendingList()), listedForm(paths));
}

// Attribute 268 is 256 + 8 + 4, the three excluding bits at once. A full stop or a tab after the
// name makes it another name, since just blanks are ignored. 012.MSG stands for number 12, and
// with no 12.MSG beside it nothing is selected.
TEST_F(InitPassTest, NoneRowWritesNoneAndLeavesTheDirectoryAlone) {
  const struct {
    const char* title;
    std::vector<Message> messages;
  } cases[] = {
      {"empty directory", {}},
      {"all handled", {{"1.MSG", "VORN", 4}, {"2.MSG", "VORN", 8}, {"3.MSG", "VORN", 256}, {"4.MSG", "vorn", 268}}},
      {"all to others", {{"1.MSG", "SYSOP"}, {"2.MSG", "VORN."}, {"3.MSG", "VORN\t"}, {"4.MSG", ""}}},
      {"only names that are not their number's file", {{"012.MSG", "VORN"}, {"README.MSG", "VORN"}}},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.title);
    fs::remove_all(net());
    makeNet(entry.messages);
    const std::vector<std::string> before = netNames();
    writeFileBytes(pendingList(), oldPendingList);
    const testing::RunResult run = init();
    EXPECT_EQ(run.output, noneRowOutput());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(readFileBytes(pendingList()), "NONE\r\n");
    // Compares names alone, so this catches files added, removed or renamed, not changed contents.
    EXPECT_EQ(netNames(), before);
  }
}

// With no directory argument the listed paths carry no prefix, just the number and ".msg". As
// above, 12 comes before 3.
TEST_F(InitPassTest, WithoutNetmailDirTheCurrentDirectoryIsScanned) {
  testing::writeMessageFile(work_ / "12.msg", "VORN");
  testing::writeMessageFile(work_ / "3.MSG", "VORN");
  const testing::RunResult run = init({});
  EXPECT_EQ(run.output, someRowOutput(2, 2));
  EXPECT_EQ(readFileBytes(pendingList()), listedForm({"12.msg", "3.msg"}));
}

// DRAVOLK_DRIVES maps the letter D to the test directory. The argument d:\net comes back in upper
// case in the list, while the file part stays "5.msg".
TEST_F(InitPassTest, ADriveLetterGivesPathsOnThatDrive) {
  makeNet({{"5.msg", "VORN"}});
  const testing::RunResult run = init({"d:\\net"}, {{"DRAVOLK_DRIVES", "D=" + work_.path().string()}});
  EXPECT_EQ(run.output, someRowOutput(1, 1));
  EXPECT_EQ(readFileBytes(pendingList()), listedForm({"D:\\NET\\5.msg"}));
}

// The last two rows hold a 5.MSG that would be selected, yet the old list must survive, so nothing
// may be written before the whole scan has succeeded. 40000 is past 32767, the largest signed
// 16-bit number, and fails although that message is to SYSOP.
TEST_F(InitPassTest, AScanFailureLeavesThePendingListUntouched) {
  const struct {
    const char* title;
    std::vector<Message> messages;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    int failure;
  } cases[] = {
      {"missing directory", {}, {"GONE"}, {}, 76},
      {"drive letter that names no drive", {}, {"Q:\\NET"}, {{"DRAVOLK_DRIVES", "D=/"}}, 68},
      {"drive whose directory is missing", {}, {"Q:\\NET"}, {{"DRAVOLK_DRIVES", "Q=/no/such/dravolk/drive"}}, 71},
      {"semicolon in the name", {}, {"NET;X"}, {}, 64},
      {"plus sign in the name", {}, {"NET+X"}, {}, 64},
      // The host joins the arguments with single blanks: "Init   C:\NET".
      {"blanks before a drive", {}, {"", "", "C:\\NET"}, {}, 64},
      {"number past 16 bits", {{"40000.MSG", "SYSOP"}, {"5.MSG", "VORN"}}, {"NET"}, {}, 6},
      {"to-name without NUL", {{"5.MSG", "VORN"}, {"9.MSG", std::string(36, 'V')}}, {"NET"}, {}, 5},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.title);
    fs::remove_all(net());
    makeNet(entry.messages);
    writeFileBytes(pendingList(), oldPendingList);
    const testing::RunResult run = init(entry.arguments, entry.environment);
    EXPECT_EQ(run.output, failureOutput(entry.failure));
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(readFileBytes(pendingList()), oldPendingList);
  }
}

// Runs once with a selected message and once with none, since both the path list and the NONE form
// have to write the file.
TEST_F(InitPassTest, AReadOnlyPendingListIsRefusedAndKept) {
  for (const std::vector<Message>& messages : {std::vector<Message>{{"1.MSG", "VORN"}}, std::vector<Message>{}}) {
    SCOPED_TRACE(messages.size());
    fs::remove_all(net());
    makeNet(messages);
    std::error_code absent;
    // The previous round left the file read-only, which would stop an ordinary user from writing
    // it again. In the first round there is no file yet, and the error_code overload keeps that
    // from throwing.
    fs::permissions(pendingList(), fs::perms::owner_all, fs::perm_options::add, absent);
    writeFileBytes(pendingList(), oldPendingList);
    fs::permissions(pendingList(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const testing::RunResult run = init();
    EXPECT_EQ(run.output, failureOutput(75));
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(readFileBytes(pendingList()), oldPendingList);
    // An unchanged mode shows that the list was neither made writable nor replaced by a new file.
    EXPECT_EQ(fs::status(pendingList()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
}

TEST_F(InitPassTest, ASymbolicLinkAtThePendingListIsRefusedAndLeftAsItIs) {
  // Someone else's link in a shared directory must never make the program
  // write, or create, the file it points to.
  makeNet({{"1.MSG", "VORN"}});
  const fs::path target = work_ / "target.txt";
  for (bool targetExists : {true, false}) {
    SCOPED_TRACE(targetExists ? "link to a file" : "dangling link");
    fs::remove(target);
    // fs::remove takes away the link itself, not what it points to, so the target needs its own
    // removal above.
    fs::remove(pendingList());
    if (targetExists) writeFileBytes(target, "precious\n");
    fs::create_symlink(target, pendingList());
    const testing::RunResult run = init();
    EXPECT_EQ(run.output, failureOutput(75));
    EXPECT_EQ(run.exitCode, 255);
    // An assertion that stops the test, because read_symlink throws when the path is not a link.
    ASSERT_TRUE(fs::is_symlink(pendingList()));
    EXPECT_EQ(fs::read_symlink(pendingList()), target);
    if (targetExists) {
      EXPECT_EQ(readFileBytes(target), "precious\n");
    } else {
      // symlink_status does not follow links, so whatever was created at the target's name would
      // be noticed.
      EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    }
  }
}

// A file system of one page, so that the pending list fills it.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const fs::path& mountPoint) : mountPoint_(mountPoint) {
    fs::create_directory(mountPoint_);
    // Mounting needs root, so the user is checked first and a failed mount just leaves mounted_
    // false for the test to skip on.
    mounted_ = geteuid() == 0 && mount("tmpfs", mountPoint_.c_str(), "tmpfs", 0, "size=4k,mode=0755") == 0;
  }
  // The object is local to the test body, so it unmounts before the fixture's work_ is destroyed
  // with the mount point inside it.
  ~SmallFileSystem() {
    if (mounted_) umount(mountPoint_.c_str());
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path mountPoint_;
  bool mounted_ = false;
};

TEST_F(InitPassTest, ADiskThatFillsLeavesTheLinesWrittenSoFar) {
  SmallFileSystem small(work_ / "small");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here; the writer's test covers this in memory";
  // Long paths, so that a few dozen selected messages pass one page.
  const std::string longName(100, 'N');
  // The messages lie outside the small file system and are reached through drive D, so the pending
  // list alone uses up its space.
  fs::create_directories(work_ / longName);
  std::vector<std::string> paths;
  for (int number = 60; number >= 1; --number) {
    testing::writeMessageFile(work_ / longName / (std::to_string(number) + ".MSG"), "VORN");
    paths.push_back("D:\\" + longName + "\\" + std::to_string(number) + ".msg");
  }
  const std::string complete = listedForm(paths);
  // Each line takes 112 bytes, or 111 for a one-digit number: 51 * 112 + 9 * 111 = 6711. The check
  // guards the premise if the name or the count is changed.
  ASSERT_GT(complete.size(), 4096u);

  const testing::RunResult run = testing::runDravolk(
      {"Init", "D:\\" + longName}, work_ / "small", {{"DRAVOLK_DRIVES", "D=" + work_.path().string()}});
  EXPECT_EQ(run.exitCode, 255);
  // The trap, then the host's report that the lines still buffered could not
  // be written out when the run closed the file.
  EXPECT_EQ(run.output, failureOutput(61) + hostLateFailureReport(failureName(61), 61));
  // Has to be read while small is still mounted, since the list goes with the mount.
  const std::string written = readFileBytes(work_ / "small" / "DV.$$$");
  EXPECT_FALSE(written.empty());
  EXPECT_LT(written.size(), complete.size());
  // Where the output was cut depends on buffering, so the test asks for a non-empty, incomplete
  // prefix rather than a fixed length.
  EXPECT_EQ(complete.substr(0, written.size()), written);
}

}  // namespace
}  // namespace dravolk
