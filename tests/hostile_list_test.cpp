// Lists no Init would write: DV.$$$ entries that name directories, devices,
// FIFOs, sockets and links, names too long or full of "..", a quoted entry
// with a line end in it, thirty thousand empty lines; and a DV.$$$ that is
// itself no ordinary file. No pass may hang on them, none may write or
// delete anything but an ordinary file the list names, and each ends with
// its row or its failure number.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/linux_trusted_path.h"
#include "support/netmail_files.h"
#include "support/program_run.h"

namespace dravolk {
namespace {

using testing::consoleLines;
using testing::RunResult;
using testing::runDravolk;
using testing::TempDir;
using testing::trapLines;
namespace fs = std::filesystem;

std::string message(std::uint16_t attributes) {
  return testing::messageHeaderBytes("VORN", attributes) + "The text, which no pass may touch.\r\n";
}
const std::string received = message(4 | 1);
const std::string cleared = message(1);

// Everything a run could have touched, by name: the kind of entry, and its
// bytes or where it links to.
using Snapshot = std::map<std::string, std::string>;

Snapshot snapshot(const fs::path& root) {
  Snapshot entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = fs::relative(it->path(), root).generic_string();
    if (name == passLockName) continue;  // the passes' own lock, never a message
    const fs::file_status status = it->symlink_status();
    if (fs::is_symlink(status)) {
      entries[name] = "link to " + fs::read_symlink(it->path()).string();
    } else if (fs::is_regular_file(status)) {
      entries[name] = "file " + std::to_string(static_cast<unsigned>(status.permissions())) + " " +
                      testing::readFileBytes(it->path());
    } else if (fs::is_directory(status)) {
      entries[name] = "directory";
    } else if (fs::is_fifo(status)) {
      entries[name] = "fifo";
    } else if (fs::is_socket(status)) {
      entries[name] = "socket";
    } else {
      entries[name] = "other";
    }
  }
  return entries;
}

// The entry of a file whose bytes changed and nothing else.
std::string withBytes(const std::string& entry, const std::string& bytes) {
  return entry.substr(0, entry.find(' ', 5) + 1) + bytes;
}

void makeSocket(const fs::path& path) {
  const int socketFd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(socketFd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(socketFd);  // the socket file stays
}

// The netmail directory: NET/1.MSG, marked Received by the robot, and every
// kind of thing that is no message.
void layOut(const fs::path& root) {
  fs::create_directories(root / "NET" / "DIR.MSG");
  testing::writeFileBytes(root / "NET" / "1.MSG", received);
  ASSERT_EQ(mkfifo((root / "NET" / "FIFO.MSG").c_str(), 0644), 0);
  makeSocket(root / "NET" / "SOCK.MSG");
  fs::create_symlink("/dev/zero", root / "NET" / "ZERO.MSG");
  fs::create_symlink("/dev/null", root / "NET" / "NULL.MSG");
  fs::create_symlink("DIR.MSG", root / "NET" / "DIRLINK.MSG");
  fs::create_symlink("GONE.MSG", root / "NET" / "BROKEN.MSG");
}

struct PassRow {
  const char* command;
  const char* doneText;    // after the count
  std::string messageAfter;  // 1.MSG when handled; empty: deleted
  bool listStays;
};
const PassRow passes[] = {
    {"Tweek", "Messages Proccessed", cleared, true},
    {"K", "Messages Killed", "", false},
    {"R", "Messages Proccessed", received, false},
};

std::string crlf(const std::vector<std::string>& entries) {
  std::string bytes;
  for (const std::string& entry : entries) bytes += entry + "\r\n";
  return bytes;
}

struct HostileList {
  const char* what;
  std::string bytes;  // DV.$$$; NET\1.MSG comes last unless the list fails first
  int entries;        // L, when the pass gets through
  int failure;        // 0: the pass gets through; the hostile entries are passed over
};

std::vector<HostileList> hostileLists() {
  std::string longPath = "NET";
  while (longPath.size() < 10000) longPath += "\\ABCDEFGH";
  std::string pastTheRoot;
  for (int i = 0; i < 200; ++i) pastTheRoot += "..\\";
  std::string emptyLines;
  for (int i = 0; i < 30000; ++i) emptyLines += "\r\n";
  return {
      {"a directory", crlf({"NET\\DIR.MSG", "NET\\DIRLINK.MSG", "NET\\1.MSG"}), 3, 0},
      {"a device by its path", crlf({"C:\\DEV\\ZERO", "\\dev\\null", "NET\\1.MSG"}), 3, 0},
      {"a FIFO", crlf({"NET\\FIFO.MSG", "NET\\1.MSG"}), 2, 0},
      {"a socket", crlf({"NET\\SOCK.MSG", "NET\\1.MSG"}), 2, 0},
      {"links to devices and nowhere", crlf({"NET\\ZERO.MSG", "NET\\NULL.MSG", "NET\\BROKEN.MSG", "NET\\1.MSG"}), 4, 0},
      {"thirty thousand empty lines", emptyLines + crlf({"NET\\1.MSG"}), 30001, 0},
      {"a path that climbs and comes back", crlf({"NET\\..\\NET\\.\\DIR.MSG\\..\\1.MSG", "NET\\1.MSG"}), 2, 0},
      {"a path of 10,000 characters", crlf({longPath, "NET\\1.MSG"}), 0, 64},
      {"a path full of ..", crlf({pastTheRoot + "NET\\1.MSG", "NET\\1.MSG"}), 0, 64},
      {"a quoted entry with CR LF inside", "\"NET\\1.MSG\r\nNET\\1.MSG\"\r\n" + crlf({"NET\\1.MSG"}), 0, 64},
  };
}

TEST(HostileList, EveryPassEndsWithItsRowAndTouchesOnlyTheListedMessage) {
  for (const HostileList& list : hostileLists()) {
    for (const PassRow& pass : passes) {
      SCOPED_TRACE(std::string(list.what) + ", " + pass.command);
      TempDir directory;
      layOut(directory.path());
      testing::writeFileBytes(directory / "DV.$$$", list.bytes);
      const Snapshot before = snapshot(directory.path());

      const RunResult run = runDravolk({pass.command}, directory.path());

      Snapshot expected = before;
      if (list.failure != 0) {
        EXPECT_TRUE(run.output.ends_with(trapLines(list.failure))) << run.output;
        EXPECT_EQ(run.exitCode, 255);
      } else {
        EXPECT_TRUE(run.output.ends_with(consoleLines({" " + std::to_string(list.entries) + " " + pass.doneText,
                                                       "Exiting With Errorlevel 1"})))
            << run.output;
        EXPECT_EQ(run.exitCode, 1);
        if (pass.messageAfter.empty()) {
          expected.erase("NET/1.MSG");
        } else {
          expected["NET/1.MSG"] = withBytes(before.at("NET/1.MSG"), pass.messageAfter);
        }
        if (!pass.listStays) expected.erase("DV.$$$");
      }
      EXPECT_EQ(snapshot(directory.path()), expected);
    }
  }
}

// What a run shows when DV.$$$ is no ordinary file: Init cannot write it
// (75); T, K and R find no list.
void expectNoListThere(const std::string& command, const RunResult& run) {
  if (command[0] == 'I') {
    EXPECT_TRUE(run.output.ends_with(trapLines(75))) << run.output;
    EXPECT_EQ(run.exitCode, 255);
  } else {
    EXPECT_TRUE(run.output.ends_with(consoleLines({"You must run Dravolk Init First!", "Exiting errorlevel 0"})))
        << run.output;
    EXPECT_EQ(run.exitCode, 0);
  }
}

// DV.$$$ itself a FIFO, a directory, a link: Init refuses to write through
// it (75), the list passes do not find it, and nothing behind it changes.
TEST(HostileList, ListThatIsNoOrdinaryFileIsNeitherWrittenNorRead) {
  struct Case {
    const char* what;
    void (*make)(const fs::path& list);
  };
  const Case cases[] = {
      {"a FIFO", [](const fs::path& list) { ASSERT_EQ(mkfifo(list.c_str(), 0644), 0); }},
      {"a directory", [](const fs::path& list) { fs::create_directory(list); }},
      {"a link to a device", [](const fs::path& list) { fs::create_symlink("/dev/zero", list); }},
      {"a link to a directory", [](const fs::path& list) { fs::create_symlink("NET", list); }},
  };
  for (const Case& hostile : cases) {
    for (const char* command : {"Init", "Tweek", "K", "R"}) {
      SCOPED_TRACE(std::string(hostile.what) + ", " + command);
      TempDir directory;
      layOut(directory.path());
      testing::writeFileBytes(directory / "NET" / "1.MSG", cleared);  // one for Init to find
      hostile.make(directory / "DV.$$$");
      const Snapshot before = snapshot(directory.path());

      const RunResult run = runDravolk({command, "NET"}, directory.path());

      expectNoListThere(command, run);
      EXPECT_EQ(snapshot(directory.path()), before);
    }
  }
}

// A DV.$$$ that links to a list elsewhere is no list: Init never writes
// through it (75), T, K and R find no list, and neither the link nor the
// list behind it nor any message it names changes.
TEST(HostileList, ListLinkedFromElsewhereIsNeitherReadNorWrittenThrough) {
  for (const char* command : {"Init", "Tweek", "K", "R"}) {
    SCOPED_TRACE(command);
    TempDir directory;
    layOut(directory.path());
    fs::create_directory(directory / "ELSEWHERE");
    testing::writeFileBytes(directory / "ELSEWHERE" / "LIST", crlf({"NET\\1.MSG"}));
    fs::create_symlink("ELSEWHERE/LIST", directory / "DV.$$$");
    const Snapshot before = snapshot(directory.path());

    const RunResult run = runDravolk({command, "NET"}, directory.path());

    expectNoListThere(command, run);
    EXPECT_EQ(snapshot(directory.path()), before);
  }
}

}  // namespace
}  // namespace dravolk
