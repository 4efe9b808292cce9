// The batch cycle as the usage text shows it, run by the built program on
// the real file system: Init, Tweek, the robot, Tweek, the robot, then K or
// R; and the list passes meeting what a real directory can hold besides
// messages.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "support/netmail_files.h"
#include "support/program_run.h"

namespace dravolk::testing {
namespace {

namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;  // name in the directory -> bytes

// Takes a snapshot that expectStep compares as a whole, so a missing, added or changed file shows
// up alike. Directories, sockets and FIFOs are skipped; opening a FIFO to read it could block.
Files filesIn(const fs::path& directory) {
  Files files;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    if (entry.is_regular_file()) files[entry.path().filename().string()] = readFileBytes(entry.path());
  }
  return files;
}

// Sets bit 4 in the byte at offset 186 and keeps the other bits, so 8 becomes 12 and a second call
// changes nothing. The message must be longer than 186 bytes. The argument is a copy; the caller's
// string stays as it was.
std::string withReceived(std::string bytes) {
  bytes[186] = static_cast<char>(bytes[186] | 4);
  return bytes;
}

// The robot stand-in, built beside this test.
int runRobot(const fs::path& directory) {
  // Resolved from the running test binary, so the robot is found whatever the current directory
  // is.
  const fs::path robot = fs::read_symlink("/proc/self/exe").parent_path() / "mark_received";
  const std::string command = "cd '" + directory.string() + "' && '" + robot.string() + "' >/dev/null";
  const int status = std::system(command.c_str());
  // std::system returns a wait status, not an exit code. A robot ended by a signal gives -1, which
  // cannot be mistaken for success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string afterBanner(const std::vector<std::string>& lines) { return bannerBytes() + consoleLines(lines); }

// Expected once K or R has removed the list file: a later pass finds no DV.$$$ and ends with exit
// code 0.
const std::vector<std::string> listMissing{"You must run Dravolk Init First!", "Exiting errorlevel 0"};

class CycleTest : public ::testing::Test {
 protected:
  void SetUp() override { fillNetmail(); }

  // Rebuilds the directory from nothing, so a loop can call it again after K has deleted messages.
  // It leaves DV.$$$ alone. The five copied files plus 7.msg and 8.msg make the 7 that Init
  // reports; the last two are addressed to "Vorn" as well, but their attributes 4 and 256 keep
  // them out of the selection.
  void fillNetmail() {
    fs::remove_all(netmail);
    fs::create_directory(netmail);
    // Messages crashmail wrote: 2 to "Vorn" and 4 to " vorn " are the
    // robot's; 3, 5 ("VORN BOT") and 6 (Sent) are not.
    const fs::path crashmail = fs::path(DRAVOLK_SOURCE_DIR) / "tests/fixtures/crashmail/netmail";
    for (const fs::directory_entry& entry : fs::directory_iterator(crashmail)) {
      fs::copy_file(entry.path(), netmail / entry.path().filename());
    }
    writeMessageFile(netmail / "7.msg", "Vorn", 4);    // handled in an earlier cycle
    writeMessageFile(netmail / "8.msg", "Vorn", 256);  // written here
    original = filesIn(netmail);
    // The state expected after a robot run: only the two selected messages gain the bit.
    robotDone = original;
    robotDone["2.msg"] = withReceived(original["2.msg"]);
    robotDone["4.msg"] = withReceived(original["4.msg"]);
  }

  // Hands over a single argument, so "Init netmail" travels as one string with a blank in it.
  RunResult dravolk(const std::string& mode) { return runDravolk({mode}, work.path()); }

  // Checks everything a step can leave behind: output, exit code, list file and messages. A null
  // list means that DV.$$$ must not exist. The checks are non-fatal, so one wrong step still lets
  // the later ones report.
  void expectStep(const char* step, const RunResult& run, const std::string& output, int exitCode,
                  const char* list, const Files& messages) {
    EXPECT_EQ(run.output, output) << step;
    EXPECT_EQ(run.exitCode, exitCode) << step;
    if (list) {
      EXPECT_EQ(fs::exists(listPath) ? readFileBytes(listPath) : "<absent>", list) << step;
    } else {
      EXPECT_FALSE(fs::exists(listPath)) << step;
    }
    EXPECT_EQ(filesIn(netmail), messages) << step;
  }

  // Must stay ahead of netmail and listPath, whose initialisers call work.path(); members are
  // initialised in the order of declaration.
  TempDir work;
  fs::path netmail = work.path() / "netmail";
  fs::path listPath = work.path() / "DV.$$$";
  Files original;
  Files robotDone;
};

// The messages alternate between two states: original after Init and after Tweek, robotDone after
// the robot. Tweek takes the Received bit off again, which lets the robot handle the same messages
// a second time. K then deletes the two listed messages, while R keeps them as the robot left
// them; both remove the list.
TEST_F(CycleTest, InitTweekRobotTweekRobotThenKOrR) {
  // The highest number comes first. The directory is in upper case although it is "netmail" on
  // disk, so the later passes must find it regardless of case.
  const char* const list = "NETMAIL\\4.msg\r\nNETMAIL\\2.msg\r\n";
  struct Ending {
    const char* mode;
    std::vector<std::string> lines;
    Files messagesAfter;
  };
  Files killed = robotDone;
  killed.erase("2.msg");
  killed.erase("4.msg");
  const Ending endings[] = {
      {"K", {" 2 Messages Killed", "Exiting With Errorlevel 1"}, killed},
      {"R", {" 2 Messages Proccessed", "Exiting With Errorlevel 1"}, robotDone},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.mode);
    fillNetmail();

    expectStep("Init", dravolk("Init netmail"),
               afterBanner({"Scanning Netmail Directory..........", " 7  Netmail Messages Processed",
                            " 2  Vorn Messages Processed", "Exiting with Errorlevel 1"}),
               1, list, original);
    // Serves both Tweek steps: the count stays 2 even before the robot has run, when there is no
    // bit to clear.
    const std::vector<std::string> tweeked{" 2 Messages Proccessed", "Exiting With Errorlevel 1"};
    expectStep("Tweek before the robot", dravolk("Tweek"), afterBanner(tweeked), 1, list, original);
    EXPECT_EQ(runRobot(work.path()), 0);
    EXPECT_EQ(filesIn(netmail), robotDone) << "the robot's first run";
    expectStep("Tweek after the robot", dravolk("Tweek"), afterBanner(tweeked), 1, list, original);
    EXPECT_EQ(runRobot(work.path()), 0);
    expectStep(ending.mode, dravolk(ending.mode), afterBanner(ending.lines), 1, nullptr,
               ending.messagesAfter);
    expectStep("Tweek after the cycle", dravolk("Tweek"), afterBanner(listMissing), 0, nullptr,
               ending.messagesAfter);
  }
}

// With 2.msg and 4.msg gone, none of the remaining five messages is selected. Init still writes a
// list, holding just NONE, and K and R still remove it.
TEST_F(CycleTest, CycleWithNothingForTheRobot) {
  fs::remove(netmail / "2.msg");
  fs::remove(netmail / "4.msg");
  // fillNetmail took its snapshot before the two removals, so it has to be taken again. The loop
  // needs no refill because no step here changes a message.
  original = filesIn(netmail);
  struct Ending {
    const char* mode;
    std::vector<std::string> lines;
  };
  const Ending endings[] = {
      {"K", {"0  Messages Killed", "Exiting with Errorlevel 0"}},
      {"R", {"No Vorn Messages to Proccess", "Exiting with Errorlevel 0"}},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.mode);
    expectStep("Init", dravolk("Init netmail"),
               afterBanner({"Scanning Netmail Directory..........", "No Vorn Messages to proccess",
                            "Exiting with errorlevel 0"}),
               0, "NONE\r\n", original);
    expectStep("Tweek", dravolk("Tweek"),
               afterBanner({"No Vorn Messages to Proccess", "Exiting with Errorlevel 0"}), 0, "NONE\r\n",
               original);
    EXPECT_EQ(runRobot(work.path()), 0);
    expectStep(ending.mode, dravolk(ending.mode), afterBanner(ending.lines), 0, nullptr, original);
    expectStep("K after the cycle", dravolk("K"), afterBanner(listMissing), 0, nullptr, original);
  }
}

// Opens the FIFO from the other side if the program still runs after a
// while, so that a program blocked on it comes free and the test can fail
// instead of hanging.
class FifoGuard {
 public:
  explicit FifoGuard(fs::path fifo) : fifo_(std::move(fifo)), thread_([this] { watch(); }) {}
  // The flag is set under the mutex so that the watcher cannot miss it between its test and its
  // wait. The inner block gives the mutex back before join; holding it there would deadlock, since
  // the watcher needs it to return.
  ~FifoGuard() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    woken_.notify_one();
    thread_.join();
  }
  bool released() const { return released_.load(); }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    // The predicate covers a guard that finishes before the wait begins, as well as spurious
    // wake-ups. It is false only after the full 30 seconds.
    if (woken_.wait_for(lock, std::chrono::seconds(30), [this] { return finished_; })) return;
    // Set before the FIFO is opened, so a program freed by that open cannot return to the test
    // ahead of the flag.
    released_ = true;
    // On Linux, opening a FIFO for both reading and writing succeeds without a peer and frees one
    // blocked in open on either side.
    const int fd = open(fifo_.c_str(), O_RDWR | O_NONBLOCK);
    if (fd >= 0) {
      const std::string bytes(190, 'x');
      [[maybe_unused]] const ssize_t ignored = write(fd, bytes.data(), bytes.size());
      close(fd);
    }
  }

  fs::path fifo_;
  std::mutex mutex_;
  std::condition_variable woken_;
  bool finished_ = false;
  std::atomic<bool> released_ = false;
  // Declared last: the thread starts in the constructor and uses the mutex, the condition variable
  // and the flags at once, so they must exist by then.
  std::thread thread_;
};

// bind creates the entry in the file system and close leaves it there, so a socket file without a
// listener remains. The function returns void because the ASSERT macros need that; a failure
// leaves only this function, not the calling test.
void makeSocket(const fs::path& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less, to leave room for the NUL that strcpy writes.
  ASSERT_LT(path.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
}

TEST_F(CycleTest, EntriesThatAreNoOrdinaryFileArePassedOver) {
  const std::string message = readFileBytes(netmail / "2.msg");
  struct Pass {
    const char* mode;
    std::vector<std::string> lines;
    bool messageKept;
    std::string messageAfter;
  };
  // The count is 6 although only 2.msg is a real message: entries passed over are counted too.
  // 2.msg stands last in the list, so its state afterwards shows that the pass went on beyond the
  // other five.
  const Pass passes[] = {
      {"Tweek", {" 6 Messages Proccessed", "Exiting With Errorlevel 1"}, true, message},
      {"R", {" 6 Messages Proccessed", "Exiting With Errorlevel 1"}, true, withReceived(message)},
      {"K", {" 6 Messages Killed", "Exiting With Errorlevel 1"}, false, ""},
  };
  fs::create_directory(netmail / "DIR.MSG");
  fs::create_symlink("/dev/null", netmail / "NULL.MSG");
  fs::create_symlink(netmail / "DIR.MSG", netmail / "TODIR.MSG");
  ASSERT_EQ(mkfifo((netmail / "FIFO.MSG").c_str(), 0644), 0);
  makeSocket(netmail / "SOCKET.MSG");
  for (const Pass& pass : passes) {
    SCOPED_TRACE(pass.mode);
    // Each pass starts from a message with the bit set and a new list, because the pass before may
    // have changed or deleted either.
    writeFileBytes(netmail / "2.msg", withReceived(message));
    writeFileBytes(listPath, "NETMAIL\\DIR.MSG\r\nNETMAIL\\NULL.MSG\r\nNETMAIL\\TODIR.MSG\r\n"
                             "NETMAIL\\FIFO.MSG\r\nNETMAIL\\SOCKET.MSG\r\nNETMAIL\\2.msg\r\n");
    RunResult run;
    bool released = false;
    {
      // The block ends the guard, and joins its thread, before the checks. released() must be read
      // inside it, while the guard still exists.
      FifoGuard guard(netmail / "FIFO.MSG");
      run = dravolk(pass.mode);
      released = guard.released();
    }
    EXPECT_FALSE(released) << "the pass waited on the FIFO";
    EXPECT_EQ(run.output, afterBanner(pass.lines));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(fs::exists(netmail / "2.msg"), pass.messageKept);
    if (pass.messageKept) {
      EXPECT_EQ(readFileBytes(netmail / "2.msg"), pass.messageAfter);
    }
    // The special entries are made once, before the loop, so these checks also prove that K
    // deleted none of them.
    EXPECT_TRUE(fs::is_directory(netmail / "DIR.MSG"));
    EXPECT_TRUE(fs::is_symlink(netmail / "NULL.MSG"));
    EXPECT_TRUE(fs::is_symlink(netmail / "TODIR.MSG"));
    EXPECT_TRUE(fs::is_fifo(netmail / "FIFO.MSG"));
    EXPECT_TRUE(fs::is_socket(netmail / "SOCKET.MSG"));
  }
}

// A write-protected message in the middle of the list stops the pass with exit code 255. The
// message before it stays handled, the one behind it is untouched, and the list is kept. This
// holds for K too, although on a POSIX host unlink asks for write permission on the directory, not
// on the file.
TEST_F(CycleTest, ReadOnlyMessageOnTheHost) {
  const std::string list = "NETMAIL\\2.msg\r\nNETMAIL\\4.msg\r\nNETMAIL\\3.msg\r\n";
  for (const std::string mode : {"Tweek", "R", "K"}) {
    SCOPED_TRACE(mode);
    fillNetmail();
    for (const char* name : {"2.msg", "4.msg", "3.msg"}) {
      // The bit is set in all three, so a Tweek that ran past the refused message would visibly
      // change 3.msg.
      writeFileBytes(netmail / name, withReceived(original[name]));
    }
    const Files before = filesIn(netmail);
    fs::permissions(netmail / "4.msg", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    writeFileBytes(listPath, list);

    const RunResult run = dravolk(mode);

    EXPECT_EQ(run.output, bannerBytes() + trapLines(75));
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(readFileBytes(listPath), list);
    EXPECT_EQ(readFileBytes(netmail / "4.msg"), before.at("4.msg"));
    EXPECT_EQ(readFileBytes(netmail / "3.msg"), before.at("3.msg"));
    // 2.msg, before the refused one: handled.
    if (mode == "K") {
      EXPECT_FALSE(fs::exists(netmail / "2.msg"));
    } else if (mode == "Tweek") {
      EXPECT_EQ(readFileBytes(netmail / "2.msg"), original["2.msg"]);
    } else {
      // R leaves a handled message byte for byte as it was, bit included.
      EXPECT_EQ(readFileBytes(netmail / "2.msg"), before.at("2.msg"));
    }
  }
}

// The README's main job: the demo runs the cycle on a copy and the bundled
// sample directory stays as it is.
TEST(DemoCycle, RunsOnACopyOfTheSample) {
  const fs::path sample = fs::path(DRAVOLK_SOURCE_DIR) / "examples/sample-netmail";
  const Files bundled = filesIn(sample);
  // Two levels up from the test binary is the build directory that the script expects as its first
  // argument.
  const fs::path build = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
  const std::pair<const char*, const char*> endings[] = {{"K", "Messages Killed"}, {"R", "Messages Proccessed"}};
  for (const auto& [mode, finalLine] : endings) {
    TempDir scratch;
    const fs::path output = scratch / "demo.out";
    // TMPDIR sends the script's working copy into scratch, where leftovers can be counted.
    // Standard error joins the output file, so a failure message shows what went wrong.
    const std::string command = "TMPDIR='" + scratch.path().string() + "' bash '" + DRAVOLK_SOURCE_DIR +
                                "/examples/demo-cycle.sh' '" + build.string() + "' " + mode + " >'" +
                                output.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    const std::string printed = readFileBytes(output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << printed;
    // The exit code 1 in this text is the one the demo prints for the last pass; the script itself
    // must end with 0.
    EXPECT_NE(printed.find(std::string("|  3 ") + finalLine + "\n  | Exiting With Errorlevel 1\n  exit code: 1"),
              std::string::npos)
        << printed;
    EXPECT_EQ(filesIn(sample), bundled);
    // The one entry allowed is demo.out itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 1)
        << "the demo left its copy behind";
  }
}

}  // namespace
}  // namespace dravolk::testing
