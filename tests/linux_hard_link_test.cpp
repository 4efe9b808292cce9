// Hard links where the kernel does not guard them: with
// fs.protected_hardlinks at 0 anyone may give anyone's file a second name,
// so a message with two names is neither written nor deleted. The setting
// is the machine's, so this executable runs alone in its suite
// (RUN_SERIAL), and holds a root-only lock while the setting is changed,
// so that two suites run at once never save each other's value.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/linux/linux_file_system.h"
#include "support/child_process.h"
#include "support/named_calls.h"
#include "support/netmail_files.h"
#include "support/program_run.h"
#include "support/scratch_directory.h"
#include "support/started_run.h"

namespace dravolk::testing {
namespace {

namespace fs = std::filesystem;

// fs.protected_hardlinks set for the test and put back, under a lock that
// only root can take.
class KernelHardLinkSetting {
 public:
  explicit KernelHardLinkSetting(char value) {
    lock_ = open("/run/dravolk-test-hardlinks.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock_ < 0 || flock(lock_, LOCK_EX) != 0) return;
    std::ifstream in(path);
    in >> saved_;
    std::ofstream out(path);
    out << value;
    out.close();
    std::ifstream check(path);
    char now = 0;
    check >> now;
    set_ = out.good() && now == value;
  }
  ~KernelHardLinkSetting() {
    if (saved_ != 0) std::ofstream(path) << saved_;
    if (lock_ >= 0) close(lock_);
  }
  bool set() const { return set_; }

 private:
  static constexpr const char* path = "/proc/sys/fs/protected_hardlinks";
  int lock_ = -1;
  char saved_ = 0;
  bool set_ = false;
};

// With the kernel's guard off, anyone may link anyone's file: a listed
// message replaced by a second name of a file of root's is neither
// written nor deleted (75), and the file keeps its bytes; dravolk-unsent
// stops at it with 3 and writes nothing. One test for both, as the setting
// is the machine's.
TEST(HardLinks, WhereTheKernelDoesNotGuardThemAFileWithTwoNamesIsLeftAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to change fs.protected_hardlinks";
  KernelHardLinkSetting unguarded('0');
  if (!unguarded.set()) GTEST_SKIP() << "fs.protected_hardlinks cannot be changed here";
  TempDir work;
  fs::create_directories(work / "NET");
  fs::create_directories(work / "root-only");
  const std::string secret = "root:x:0:0:root:/root:/bin/bash\n";
  writeFileBytes(work / "root-only" / "passwd", secret);
  fs::create_hard_link(work / "root-only" / "passwd", work / "NET" / "1.msg");
  {
    // The host's own open, which every caller goes through: read, never
    // opened for writing.
    LinuxFileSystem host(parseDriveRoots("D=" + work.path().string()));
    const DosName linked{'D', {"NET", "1.msg"}, 0};
    const struct {
      OpenAccess access;
      ErrorKind answer;
    } opens[] = {{OpenAccess::read, ErrorKind::none},
                 {OpenAccess::write, ErrorKind::accessDenied},
                 {OpenAccess::readWrite, ErrorKind::accessDenied}};
    for (const auto& open : opens) {
      FileHandle handle = FileHandle::none;
      EXPECT_EQ(openFile(host, linked, open.access, handle), open.answer) << static_cast<int>(open.access);
      if (handle != FileHandle::none) host.closeFile(handle);
    }
    EXPECT_EQ(deleteFile(host, linked), ErrorKind::accessDenied);
  }
  for (const char* pass : {"Tweek", "K"}) {
    writeFileBytes(work / "DV.$$$", "NET\\1.msg\r\n");
    const RunResult run = StartedRun({pass}, work.path()).finish();
    EXPECT_EQ(run.exitCode, 255) << pass;
    EXPECT_NE(run.output.find("Error Number 75 "), std::string::npos) << pass << run.output;
    EXPECT_EQ(readFileBytes(work / "root-only" / "passwd"), secret) << pass;
    EXPECT_TRUE(fs::exists(work / "NET" / "1.msg")) << pass;
  }

#ifdef DRAVOLK_UNSENT_BINARY
  // The robot's mail for this node, Sent as a tosser leaves it, under a
  // second name.
  std::string tossed = messageHeaderBytes("VORN", 8 | 1) + "\x01INTL 2:999/1 2:999/2\rHello.\r" + std::string(1, '\0');
  tossed.replace(166, 2, std::string("\x01\x00", 2));  // to node 1
  tossed.replace(174, 4, std::string("\xE7\x03\x02\x00", 4));  // of net 999, zone 2
  tossed.replace(180, 2, std::string(2, '\0'));  // point 0
  writeFileBytes(work / "root-only" / "mail", tossed);
  fs::create_hard_link(work / "root-only" / "mail", work / "NET" / "2.msg");
  const fs::path errors = work / "unsent-errors";
  ChildSetup setup;
  setup.directory = work.path();
  setup.prepare = [&errors] {
    const int file = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    return file >= 0 && dup2(file, 2) == 2;
  };
  const ChildRun unsent = runChild({DRAVOLK_UNSENT_BINARY, "--address", "2:999/1", "NET"}, setup);
  EXPECT_EQ(unsent.exitCode, 3) << unsent.output;
  // Refused by the program's own open for writing, before unsent looks.
  EXPECT_EQ(readFileBytes(errors), "dravolk-unsent: 2.msg: Permission denied\n");
  EXPECT_EQ(readFileBytes(work / "root-only" / "mail"), tossed);
#endif
}

}  // namespace
}  // namespace dravolk::testing
