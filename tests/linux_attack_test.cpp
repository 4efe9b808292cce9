// The root run from cron, tried as an attacker would who can write the
// netmail directory but not the working directory: links, FIFOs and
// devices swapped in after Init, two spellings of one name in a sticky
// directory, one directory under two names. And the passes over a thousand
// directories, or one deep down, with few file handles to spare. Each case
// runs the built program on the real file system.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/netmail_files.h"
#include "support/program_run.h"
#include "support/started_run.h"

namespace dravolk::testing {
namespace {

namespace fs = std::filesystem;

RunResult runLimited(const std::vector<std::string>& arguments, const fs::path& directory,
                     std::optional<rlim_t> openFiles = std::nullopt) {
  return StartedRun(arguments, directory, openFiles).finish();
}

std::string afterBanner(const std::vector<std::string>& lines) { return bannerBytes() + consoleLines(lines); }

std::string initSome(int listed, int selected) {
  return afterBanner({"Scanning Netmail Directory..........", " " + std::to_string(listed) + "  Netmail Messages Processed",
                      " " + std::to_string(selected) + "  Vorn Messages Processed", "Exiting with Errorlevel 1"});
}

std::string listDone(char pass, int entries) {
  return afterBanner({" " + std::to_string(entries) + (pass == 'K' ? " Messages Killed" : " Messages Proccessed"),
                      "Exiting With Errorlevel 1"});
}

std::string withReceived(std::string bytes, bool set) {
  bytes[186] = static_cast<char>(set ? bytes[186] | 4 : bytes[186] & ~4);
  return bytes;
}

const char passes[] = {'T', 'K', 'R'};
std::string command(char pass) { return pass == 'T' ? "Tweek" : std::string(1, pass); }

// NET holds 5, 6 and 7, which Init lists and the robot then marks
// Received; then 5.msg is taken away for something else to be put there.
class SwapScene {
 public:
  SwapScene() {
    fs::create_directory(net);
    for (const char* name : {"5.msg", "6.msg", "7.msg"}) writeMessageFile(net / name, "VORN");
    const RunResult init = runLimited({"Init", "NET"}, work.path());
    EXPECT_EQ(init.output, initSome(3, 3));
    list = readFileBytes(work / "DV.$$$");
    EXPECT_EQ(list, "NET\\7.msg\r\nNET\\6.msg\r\nNET\\5.msg\r\n");
    for (const char* name : {"6.msg", "7.msg"}) {
      writeFileBytes(net / name, withReceived(readFileBytes(net / name), true));
      others[name] = readFileBytes(net / name);
    }
    fs::remove(net / "5.msg");
  }

  // The pass ran as though 5.msg were gone: 6 and 7 handled, the list kept
  // or deleted as the pass does.
  void expectOthersHandled(char pass, const RunResult& run) {
    EXPECT_EQ(run.output, listDone(pass, 3));
    EXPECT_EQ(run.exitCode, 1);
    for (const auto& [name, bytes] : others) {
      switch (pass) {
        case 'T': EXPECT_EQ(readFileBytes(net / name), withReceived(bytes, false)) << name; break;
        case 'K': EXPECT_FALSE(fs::exists(net / name)) << name; break;
        default: EXPECT_EQ(readFileBytes(net / name), bytes) << name;
      }
    }
    if (pass == 'T') {
      EXPECT_EQ(readFileBytes(work / "DV.$$$"), list);
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(work / "DV.$$$")));
    }
  }

  TempDir work;
  fs::path net = work.path() / "NET";
  std::string list;
  std::map<std::string, std::string> others;
};

TEST(SwappedAfterInit, ALinkIsNeverWrittenReadOrDeletedThrough) {
  // Someone's password file, a file shorter than a header, and DV.$$$.
  const struct {
    const char* what;
    const char* target;  // in the working directory
    std::string bytes;   // empty: DV.$$$ as Init wrote it
  } targets[] = {
      {"a password file", "passwd", "root:x:0:0:root:/root:/bin/bash\nsync:x:4:65534:sync:/bin:/bin/sync\n"},
      {"a file shorter than a header", "tiny", "sixby\n"},
      {"the list itself", "DV.$$$", ""},
  };
  for (const char pass : passes) {
    for (const auto& target : targets) {
      SCOPED_TRACE(std::string(target.what) + ", " + command(pass));
      SwapScene scene;
      const fs::path file = scene.work / target.target;
      if (!target.bytes.empty()) writeFileBytes(file, target.bytes);
      const std::string bytes = readFileBytes(file);
      fs::create_symlink(file, scene.net / "5.msg");

      const RunResult run = runLimited({command(pass)}, scene.work.path());

      scene.expectOthersHandled(pass, run);
      ASSERT_TRUE(fs::is_symlink(scene.net / "5.msg")) << "the link stays";
      EXPECT_EQ(fs::read_symlink(scene.net / "5.msg"), file);
      if (pass == 'T' || !target.bytes.empty()) {
        EXPECT_EQ(readFileBytes(file), bytes) << "behind the link";
      }
    }
  }
}

// What a non-blocking descriptor has to read now: 0 when nothing waits.
ssize_t bytesWaitingOn(int descriptor) {
  char buffer[512];
  const ssize_t got = read(descriptor, buffer, sizeof buffer);
  return got < 0 && errno == EAGAIN ? 0 : got;
}

// A FIFO held open for reading, so that a byte written into it would stay
// there to be found.
class HeldFifo {
 public:
  explicit HeldFifo(const fs::path& path) {
    EXPECT_EQ(mkfifo(path.c_str(), 0666), 0);
    reader_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(reader_, 0);
  }
  ~HeldFifo() { close(reader_); }
  HeldFifo(const HeldFifo&) = delete;
  HeldFifo& operator=(const HeldFifo&) = delete;
  ssize_t bytesWaiting() const { return bytesWaitingOn(reader_); }

 private:
  int reader_ = -1;
};

// A terminal whose far end this test holds: a device node made for it in
// NET shows every byte written to it.
class HeldTerminal {
 public:
  HeldTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    struct stat status {};
    if (const char* name = ptsname(master_); name != nullptr && stat(name, &status) == 0) device_ = status.st_rdev;
    // The far end stays open, so that the terminal lives while the test looks.
    if (const char* name = ptsname(master_)) slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~HeldTerminal() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  HeldTerminal(const HeldTerminal&) = delete;
  HeldTerminal& operator=(const HeldTerminal&) = delete;
  bool made(const fs::path& node) const { return device_ != 0 && mknod(node.c_str(), S_IFCHR | 0666, device_) == 0; }
  ssize_t bytesWaiting() const { return bytesWaitingOn(master_); }

 private:
  int master_ = -1;
  int slave_ = -1;
  dev_t device_ = 0;
};

TEST(SwappedAfterInit, AFifoOrADeviceIsNeverOpened) {
  for (const char pass : passes) {
    SCOPED_TRACE(command(pass));
    {
      SwapScene scene;
      HeldFifo fifo(scene.net / "5.msg");
      scene.expectOthersHandled(pass, runLimited({command(pass)}, scene.work.path()));
      EXPECT_TRUE(fs::is_fifo(scene.net / "5.msg"));
      EXPECT_EQ(fifo.bytesWaiting(), 0) << "nothing written into the FIFO";
    }
    if (geteuid() != 0) continue;  // only root makes device nodes
    SwapScene scene;
    HeldTerminal terminal;
    ASSERT_TRUE(terminal.made(scene.net / "5.msg"));
    scene.expectOthersHandled(pass, runLimited({command(pass)}, scene.work.path()));
    EXPECT_TRUE(fs::is_character_file(scene.net / "5.msg"));
    EXPECT_EQ(terminal.bytesWaiting(), 0) << "nothing written to the device";
  }
}

// Another user's 5.msg to the sysop in a directory everyone may write;
// the attacker adds 5.MSG to VORN beside it. Such a directory is refused
// outright. Once only root may write it, one spelling stands for the name
// for the whole run: Init counts and reads it once, K deletes only it,
// also where the list names it twice, and the other user's file stays.
TEST(CaseTwins, InAStickyDirectoryOnlyTheOneLookedUpIsEverTouched) {
  TempDir work;
  const fs::path net = work / "NET";
  fs::create_directory(net);
  ASSERT_EQ(chmod(net.c_str(), 01777), 0);
  writeMessageFile(net / "5.msg", "Sysop", 0, "For the sysop only.\r\n");
  writeMessageFile(net / "5.MSG", "VORN", 0, "The attacker's.\r\n");
  if (geteuid() == 0) {
    ASSERT_EQ(chown((net / "5.msg").c_str(), 1001, 1001), 0);
    ASSERT_EQ(chown((net / "5.MSG").c_str(), 1002, 1002), 0);
  }
  const std::string victim = readFileBytes(net / "5.msg");
  const std::string twin = readFileBytes(net / "5.MSG");

  // As it is, the directory is refused before a name in it is read: anyone
  // could put a name there.
  for (const char* const pass : {"Init NET", "K"}) {
    if (std::string(pass) == "K") writeFileBytes(work / "DV.$$$", "NET\\5.msg\r\n");
    const RunResult refused = std::string(pass) == "K" ? runLimited({"K"}, work.path())
                                                       : runLimited({"Init", "NET"}, work.path());
    EXPECT_EQ(refused.exitCode, 255) << pass;
    EXPECT_NE(refused.output.find("Error Number 75 "), std::string::npos) << pass << refused.output;
    EXPECT_EQ(readFileBytes(net / "5.msg"), victim) << pass;
    EXPECT_EQ(readFileBytes(net / "5.MSG"), twin) << pass;
  }
  fs::remove(work / "DV.$$$");
  // The sysop's remedy: a directory only its owner can write.
  ASSERT_EQ(chmod(net.c_str(), 0755), 0);

  EXPECT_EQ(runLimited({"Init", "NET"}, work.path()).output, initSome(1, 1));
  EXPECT_EQ(readFileBytes(work / "DV.$$$"), "NET\\5.msg\r\n");
  EXPECT_EQ(runLimited({"K"}, work.path()).output, listDone('K', 1));
  EXPECT_FALSE(fs::exists(net / "5.MSG"));
  ASSERT_TRUE(fs::exists(net / "5.msg"));
  EXPECT_EQ(readFileBytes(net / "5.msg"), victim);

  writeMessageFile(net / "5.MSG", "VORN");
  writeFileBytes(work / "DV.$$$", "NET\\5.msg\r\nNET\\5.MSG\r\nnet\\5.msg\r\n");
  for (const char pass : {'T', 'R'}) {
    EXPECT_EQ(runLimited({command(pass)}, work.path()).output, listDone(pass, 3)) << pass;
    EXPECT_EQ(readFileBytes(net / "5.msg"), victim) << pass;
    writeFileBytes(work / "DV.$$$", "NET\\5.msg\r\nNET\\5.MSG\r\nnet\\5.msg\r\n");
  }
  EXPECT_EQ(runLimited({"K"}, work.path()).output, listDone('K', 3));
  EXPECT_FALSE(fs::exists(net / "5.MSG"));
  EXPECT_EQ(readFileBytes(net / "5.msg"), victim) << "the other spelling stays unseen after the delete";
  struct stat status {};
  ASSERT_EQ(stat((net / "5.msg").c_str(), &status), 0);
  if (geteuid() == 0) {
    EXPECT_EQ(status.st_uid, 1001u);
  }
}

// NET and a link to it are one directory: what K deletes through one name
// is gone through the other, so the list ends with K-done and DV.$$$ goes.
TEST(OneDirectory, TwoNamesShareWhatTheRunKnows) {
  TempDir work;
  const fs::path net = work / "NET";
  fs::create_directory(net);
  fs::create_directory_symlink("NET", work / "ALIAS");
  for (const char* name : {"1.msg", "2.msg"}) writeMessageFile(net / name, "VORN", 4);
  const std::string list = "NET\\1.msg\r\nALIAS\\1.msg\r\nALIAS\\2.msg\r\nNET\\2.msg\r\nNET\\ALIAS\\..\\2.msg\r\n";

  writeFileBytes(work / "DV.$$$", list);
  EXPECT_EQ(runLimited({"Tweek"}, work.path()).output, listDone('T', 5));
  EXPECT_EQ(readFileBytes(net / "1.msg")[186], 0);

  EXPECT_EQ(runLimited({"K"}, work.path()).output, listDone('K', 5));
  EXPECT_FALSE(fs::exists(net / "1.msg"));
  EXPECT_FALSE(fs::exists(net / "2.msg"));
  EXPECT_FALSE(fs::exists(work / "DV.$$$"));
  EXPECT_TRUE(fs::is_symlink(work / "ALIAS"));

  // Init through the other name lists the same messages.
  writeMessageFile(net / "3.msg", "VORN");
  EXPECT_EQ(runLimited({"Init", "ALIAS"}, work.path()).output, initSome(1, 1));
  EXPECT_EQ(readFileBytes(work / "DV.$$$"), "ALIAS\\3.msg\r\n");
}

// ---------------------------------------------------------------------------
// Handles: the run keeps a few directories open, however many it meets.

TEST(FewHandles, AThousandAndOneHundredDirectoriesUnderTheDefaultLimit) {
  TempDir work;
  std::string list;
  constexpr int directories = 1100;
  for (int n = directories; n >= 1; --n) {
    const fs::path directory = work / ("D" + std::to_string(n));
    fs::create_directory(directory);
    writeMessageFile(directory / "1.msg", "VORN", 4);
    list += "D" + std::to_string(n) + "\\1.msg\r\n";
  }
  writeFileBytes(work / "DV.$$$", list);
  EXPECT_EQ(runLimited({"Tweek"}, work.path(), 1024).output, listDone('T', directories));
  EXPECT_EQ(readFileBytes(work / "D1" / "1.msg")[186], 0);
  EXPECT_EQ(readFileBytes(work / "D1100" / "1.msg")[186], 0);
  EXPECT_EQ(runLimited({"K"}, work.path(), 1024).output, listDone('K', directories));
  for (int n = 1; n <= directories; ++n) EXPECT_FALSE(fs::exists(work / ("D" + std::to_string(n)) / "1.msg")) << n;
}

TEST(FewHandles, ANetmailDirectoryTwentyLevelsDownUnderALimitOfTwelve) {
  TempDir work;
  std::string relative;
  fs::path deep = work.path();
  for (int level = 1; level <= 20; ++level) {
    relative += (level > 1 ? "\\L" : "L") + std::to_string(level);
    deep /= "L" + std::to_string(level);
  }
  fs::create_directories(deep);
  for (const char* name : {"1.msg", "2.msg", "3.msg"}) writeMessageFile(deep / name, "VORN");
  writeMessageFile(deep / "4.msg", "Sysop");

  EXPECT_EQ(runLimited({"Init", relative}, work.path(), 12).output, initSome(4, 3));
  EXPECT_EQ(readFileBytes(work / "DV.$$$"),
            relative + "\\3.msg\r\n" + relative + "\\2.msg\r\n" + relative + "\\1.msg\r\n");
  for (const char* name : {"1.msg", "2.msg"}) writeFileBytes(deep / name, withReceived(readFileBytes(deep / name), true));
  EXPECT_EQ(runLimited({"Tweek"}, work.path(), 12).output, listDone('T', 3));
  EXPECT_EQ(readFileBytes(deep / "1.msg")[186], 0);
  EXPECT_EQ(runLimited({"R"}, work.path(), 12).output, listDone('R', 3));
  writeFileBytes(work / "DV.$$$", relative + "\\3.msg\r\n" + relative + "\\1.msg\r\n");
  EXPECT_EQ(runLimited({"K"}, work.path(), 12).output, listDone('K', 2));
  EXPECT_FALSE(fs::exists(deep / "1.msg"));
  EXPECT_TRUE(fs::exists(deep / "2.msg"));
  EXPECT_TRUE(fs::exists(deep / "4.msg"));
}

}  // namespace
}  // namespace dravolk::testing
