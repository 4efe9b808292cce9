// Lists no Init would write: DV.$$$ entries that name directories, devices,
// FIFOs, sockets and links, names too long or full of "..", a quoted entry
// with a line end in it, thirty thousand empty lines; and a DV.$$$ that is
// itself no ordinary file. No pass may hang on them, none may write or
// delete anything but an ordinary file the list names, and each ends with
// its row or its failure number, in memory near the bound on an entry
// however long the lines. And whatever directory Init is given, Tweek and
// K reach exactly the messages it selected.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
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

// Lines far longer than any name: the reader holds each entry to its
// bound, so a run's memory stays near that bound times the number of
// entries however long the lines are, and every pass still ends with 64 at
// the first of them, before any message is touched.
TEST(HostileList, LinesOfAnyLengthAreHeldInBoundedMemory) {
  struct Case {
    const char* what;
    std::size_t lineLength;
    int lines;
  };
  const Case cases[] = {
      {"one line of 300 MB", std::size_t{300} << 20, 1},
      {"2,000 lines of 50 KB", std::size_t{50} << 10, 2000},
  };
  // Another build run through a launcher (qemu-user, Wine) is measured with
  // the launcher's own memory; there only the rows are checked, on lines a
  // hundredth as long (still longer than an entry is held), which an
  // emulator reads in seconds too.
  const char* launcher = std::getenv("DRAVOLK_TEST_LAUNCHER");
  const bool measured = launcher == nullptr || *launcher == '\0';
  const std::size_t scale = measured ? 1 : 100;
  constexpr long boundKilobytes = 64 * 1024;
  for (const Case& list : cases) {
    TempDir directory;
    layOut(directory.path());
    const fs::path listPath = directory / "DV.$$$";
    {
      std::FILE* out = std::fopen(listPath.c_str(), "wb");
      ASSERT_NE(out, nullptr);
      const std::string block(1 << 20, 'A');
      for (int line = 0; line < list.lines; ++line) {
        for (std::size_t left = std::max<std::size_t>(list.lineLength / scale, 4096); left > 0;) {
          const std::size_t part = std::min(left, block.size());
          ASSERT_EQ(std::fwrite(block.data(), 1, part, out), part);
          left -= part;
        }
        std::fputs("\r\n", out);
      }
      std::fputs("NET\\1.MSG\r\n", out);
      ASSERT_EQ(std::fclose(out), 0);
    }
    const std::uintmax_t listSize = fs::file_size(listPath);
    for (const PassRow& pass : passes) {
      SCOPED_TRACE(std::string(list.what) + ", " + pass.command);
      testing::ChildSetup setup;
      setup.directory = directory.path();
      std::vector<std::string> command = testing::dravolkCommand();
      command.push_back(pass.command);
      const testing::ChildRun run = testing::runChild(command, setup);

      EXPECT_TRUE(run.output.ends_with(trapLines(64))) << run.output.substr(0, 2000);
      EXPECT_EQ(run.exitCode, 255);
      EXPECT_EQ(testing::readFileBytes(directory / "NET" / "1.MSG"), received);
      EXPECT_EQ(fs::file_size(listPath), listSize);
      if (measured) {
        EXPECT_LT(run.peakKilobytes, boundKilobytes) << "peak of the run in KB";
      }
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

// ---------------------------------------------------------------------------
// The same files from Init to K: whatever directory a command line names,
// Tweek and K reach exactly the messages that Init selected there, through
// the lines Init wrote, and nothing in any directory that a different
// reading of those lines would name.

// The directories of the scratch tree, below its root. Each holds its own
// number of messages to VORN, unhandled and numbered from 1, so that the
// count Init prints tells which one it read; the text of each names it.
std::vector<fs::path> sameFileDirectories(const fs::path& root) {
  return {"work",         "work/net",     "work/ net",   "work/  net", "work/net ", "work/n et", "work/\tnet",
          "work/n\xE9t",  "work/net,x",   "work/x",      "work/\"net", "work/net\x1A", "work/net\nx",
          "work/netx",    "work/none",    "target",
          // Where " " followed by the target's absolute path leads from the
          // working directory.
          fs::path("work") / " " / (root / "target").relative_path()};
}

// Every message file of the tree by its path, with its bytes.
Snapshot messagesIn(const fs::path& root) {
  Snapshot files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path name = it->path().filename();
    if (it->is_regular_file() && name != "DV.$$$" && name != passLockName) {
      files[fs::relative(it->path(), root).string()] = testing::readFileBytes(it->path());
    }
  }
  return files;
}

// Where two snapshots of the messages differ, one file a line; empty when
// they agree.
std::string differences(const Snapshot& actual, const Snapshot& expected) {
  std::string report;
  for (const auto& [file, bytes] : expected) {
    const auto found = actual.find(file);
    if (found == actual.end()) {
      report += file + ": gone\n";
    } else if (found->second != bytes) {
      report += file + ": attribute word " + std::to_string(static_cast<unsigned char>(found->second[186])) +
                ", other bytes " + (found->second.substr(188) == bytes.substr(188) ? "as expected" : "changed") + "\n";
    }
  }
  for (const auto& [file, bytes] : actual) {
    if (!expected.count(file)) report += file + ": there, where none should be\n";
  }
  return report;
}

std::string withAttributeWord(std::string bytes, std::uint16_t word) {
  bytes[186] = static_cast<char>(word & 0xFF);
  bytes[187] = static_cast<char>(word >> 8);
  return bytes;
}

// The count Init printed before " Vorn Messages Processed", or -1.
int vornCountOf(const std::string& output) {
  const std::size_t text = output.find("  Vorn Messages Processed");
  if (text == std::string::npos) return -1;
  const std::size_t start = output.rfind('\n', text) + 1;  // npos + 1 is 0: the first line
  return std::stoi(output.substr(start, text - start));
}

TEST(SameFilesFromInitToK, TweekAndKReachExactlyTheMessagesInitSelected) {
  const std::string refused;  // Init ends with 64 and writes no list
  struct Row {
    const char* what;
    std::string directory;  // as typed behind Init
    std::string read;       // the directory Init reads, below the root
  };
  // Filled in with the scratch tree's root for the rows that need it.
  const auto rows = [&](const fs::path& root) {
    std::string within = "./", beyond = "./";
    while (within.size() < 800) within += "./";
    while (beyond.size() < 1200) beyond += "./";
    const std::string target = (root / "target").string();
    return std::vector<Row>{
        {"a plain relative directory", "net", "work/net"},
        {"a leading blank", " net", refused},
        {"two leading blanks", "  net", refused},
        {"a blank before an absolute path", " " + target, refused},
        {"the absolute path alone", target, "target"},
        {"a trailing blank, which the command line trims", "net ", "work/net"},
        {"a separator at the end", "net/", "work/net"},
        {"a blank inside", "n et", "work/n et"},
        {"blanks only: the working directory", "   ", "work"},
        {"a tab first", "\tnet", refused},
        {"a comma, which would split the line", "net,x", refused},
        {"a quote first", "\"net", refused},
        {"byte 26, which would end the list", "net\x1A", refused},
        {"a LF inside, which the list reader drops", "net\nx", refused},
        {"a CR, which ends the command tail", "net\r x", "work/net"},
        {"an 8-bit byte", "n\xE9t", "work/n\xE9t"},
        {"a directory named NONE", "none", "work/none"},
        {"a long spelling that a list line still holds", within + "net", "work/net"},
        {"a spelling longer than a list line holds", beyond + "net", refused},
    };
  };
  // A host that folds case and spells names its own way (Windows) may read
  // some of these otherwise; what it reads, the passes must still reach.
  const bool ownReading = std::getenv("DRAVOLK_TEST_HOST_FOLDS_CASE") == nullptr;

  const std::size_t rowCount = rows("/").size();
  for (std::size_t index = 0; index < rowCount; ++index) {
    TempDir scratch;
    const fs::path root = scratch.path();
    const fs::path work = root / "work";
    const Row current = rows(root)[index];
    SCOPED_TRACE(current.what);
    std::map<int, fs::path> byCount;
    int count = 0;
    for (const fs::path& directory : sameFileDirectories(root)) {
      fs::create_directories(root / directory);
      ++count;
      byCount[count] = directory;
      for (int number = 1; number <= count; ++number) {
        testing::writeFileBytes(root / directory / (std::to_string(number) + ".msg"),
                                testing::messageHeaderBytes("VORN", 0) + directory.string() + "\r\n");
      }
    }
    const Snapshot before = messagesIn(root);

    const RunResult init = runDravolk({"Init", current.directory}, work);

    EXPECT_EQ(differences(messagesIn(root), before), "") << "Init changed a message";
    fs::path readDirectory;
    if (init.exitCode == 1) {
      const int listed = vornCountOf(init.output);
      ASSERT_TRUE(byCount.count(listed)) << init.output;
      readDirectory = byCount[listed];
    }
    if (ownReading) {
      EXPECT_EQ(readDirectory.string(), current.read) << init.output;
      if (current.read == refused) {
        EXPECT_TRUE(init.output.ends_with(trapLines(64))) << init.output;
        EXPECT_EQ(init.exitCode, 255);
      }
    }
    const auto selected = [&](const std::string& file) {
      return !readDirectory.empty() && fs::path(file).parent_path() == readDirectory;
    };

    // Every message is marked Received now, by the robot where it was
    // selected and by some other program elsewhere: Tweek clears the mark
    // of the selected ones alone.
    Snapshot marked;
    for (const auto& [file, bytes] : before) {
      marked[file] = withAttributeWord(bytes, 4);
      testing::writeFileBytes(root / file, marked[file]);
    }
    const RunResult tweek = runDravolk({"Tweek"}, work);
    Snapshot afterTweek = marked;
    for (const auto& [file, bytes] : before) {
      if (selected(file)) afterTweek[file] = bytes;
    }
    EXPECT_EQ(differences(messagesIn(root), afterTweek), "") << tweek.output;

    const RunResult kill = runDravolk({"K"}, work);
    Snapshot afterKill;
    for (const auto& [file, bytes] : afterTweek) {
      if (!selected(file)) afterKill[file] = bytes;
    }
    EXPECT_EQ(differences(messagesIn(root), afterKill), "") << kill.output;
    EXPECT_EQ(tweek.exitCode, init.exitCode == 1 ? 1 : 0) << tweek.output;
    EXPECT_EQ(kill.exitCode, init.exitCode == 1 ? 1 : 0) << kill.output;
  }
}

}  // namespace
// Only a list that would be misread is refused: a directory of such a
// spelling that is not there fails as any missing directory does, one with
// nothing for the robot writes NONE, and one with messages for the robot is
// refused with the last list left as it was.
TEST(SameFilesFromInitToK, OnlyALineThatWouldBeMisreadIsRefused) {
  const std::string lastList = "C:\\FD\\NET\\7.msg\r\n";
  const struct {
    const char* what;
    bool exists;
    const char* to;
    std::string ending;
    int exitCode;
  } rows[] = {
      {"not there", false, "VORN", trapLines(76), 255},
      {"nothing for the robot", true, "SYSOP", "No Vorn Messages to proccess\r\nExiting with errorlevel 0\r\n", 0},
      {"a message for the robot", true, "VORN", trapLines(64), 255},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir scratch;
    const fs::path work = scratch.path() / "work";
    fs::create_directories(work);
    testing::writeFileBytes(work / "DV.$$$", lastList);
    if (row.exists) testing::writeFileBytes(work / " net" / "1.msg", testing::messageHeaderBytes(row.to, 0));
    const RunResult init = runDravolk({"Init", " net"}, work);
    EXPECT_TRUE(init.output.ends_with(row.ending)) << init.output;
    EXPECT_EQ(init.exitCode, row.exitCode);
    const std::string list = testing::readFileBytes(work / "DV.$$$");
    if (row.exitCode == 0) {
      EXPECT_EQ(list, "NONE\r\n");
    } else {
      EXPECT_EQ(list, lastList);
    }
  }
}

}  // namespace dravolk
