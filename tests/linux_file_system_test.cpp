// The Linux file system on the real disk, in fresh scratch directories.
#include "platform/linux/linux_file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/linux_directory_index.h"
#include "platform/linux/linux_error_kinds.h"
#include "support/named_calls.h"
#include "support/program_run.h"
#include "support/scratch_directory.h"

namespace dravolk {
namespace {

namespace fs = std::filesystem;
using testing::readFileBytes;
using testing::writeFileBytes;

// A fresh directory, reachable by a user without rights too, removed at the end.
struct ScratchDirectory : testing::ScratchDirectory {
  ScratchDirectory() : testing::ScratchDirectory("dravolk-host", true) {}
};

// A name below the scratch directory as the name check completes a relative
// one: the working directory's components as they are, then the program's.
DosName nameIn(const ScratchDirectory& scratch, const std::vector<std::string>& programComponents) {
  DosName name;
  name.components = scratch.components();
  name.hostComponents = name.components.size();
  name.components.insert(name.components.end(), programComponents.begin(), programComponents.end());
  return name;
}

LinuxFileSystem freshFileSystem(std::string_view drives = "") { return LinuxFileSystem(parseDriveRoots(drives)); }

// What the file at `name` holds, read through the file system; the kind on failure.
std::string contentThrough(LinuxFileSystem& fileSystem, const DosName& name) {
  FileHandle handle = FileHandle::none;
  const ErrorKind kind = dravolk::testing::openFile(fileSystem, name, OpenAccess::read, handle);
  if (kind != ErrorKind::none) return "<kind " + std::to_string(static_cast<int>(kind)) + ">";
  std::string bytes(4096, '\0');
  std::size_t got = 0;
  fileSystem.readAt(handle, 0, bytes.data(), bytes.size(), got);
  fileSystem.closeFile(handle);
  bytes.resize(got);
  return bytes;
}

// Runs `body` in a forked child; its answer ("" when all was well) comes
// back through a pipe, so no test framework state is touched in the child.
std::string runInChild(const std::function<std::string()>& body) {
  int channel[2];
  if (pipe(channel) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    const std::string answer = body();
    if (!answer.empty()) (void)!write(channel[1], answer.data(), answer.size());
    _exit(0);
  }
  close(channel[1]);
  std::string answer;
  char buffer[256];
  ssize_t count;
  while ((count = read(channel[0], buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<std::size_t>(count));
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) answer += " (child ended abnormally)";
  return answer;
}

const char* kindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::none: return "none";
    case ErrorKind::pathNotFound: return "pathNotFound";
    case ErrorKind::fileNotFound: return "fileNotFound";
    case ErrorKind::accessDenied: return "accessDenied";
    case ErrorKind::untrusted: return "untrusted";
    case ErrorKind::sharingViolation: return "sharingViolation";
    case ErrorKind::writeProtected: return "writeProtected";
    case ErrorKind::noFreeHandle: return "noFreeHandle";
    case ErrorKind::noDirectoryEntry: return "noDirectoryEntry";
    case ErrorKind::diskFull: return "diskFull";
    case ErrorKind::driveNotReady: return "driveNotReady";
    case ErrorKind::unknownUnit: return "unknownUnit";
    case ErrorKind::unknownMedia: return "unknownMedia";
    case ErrorKind::writeFault: return "writeFault";
    case ErrorKind::otherIo: return "otherIo";
    case ErrorKind::outOfMemory: return "outOfMemory";
  }
  return "?";
}

// Checks inside a child; the first mismatch is the child's answer.
std::string expectKind(const char* what, ErrorKind got, ErrorKind wanted) {
  if (got == wanted) return "";
  return std::string(what) + ": got " + kindName(got) + ", wanted " + kindName(wanted) + "; ";
}

void makeFifo(const fs::path& file) { ASSERT_EQ(mkfifo(file.c_str(), 0666), 0); }

void makeSocket(const fs::path& file) {
  const int socketHandle = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(socketHandle, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(file.string().size(), sizeof address.sun_path);
  std::copy_n(file.c_str(), file.string().size() + 1, address.sun_path);
  ASSERT_EQ(bind(socketHandle, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(socketHandle);
}

// ---------------------------------------------------------------------------

TEST(LinuxErrorKinds, EachErrnoReadsAsItsKind) {
  struct Case {
    int errorNumber;
    HostCall call;
    bool directoryExists;
    ErrorKind kind;
  };
  const Case cases[] = {
      {0, HostCall::access, true, ErrorKind::none},
      {ENOENT, HostCall::access, true, ErrorKind::fileNotFound},
      {ENOENT, HostCall::access, false, ErrorKind::pathNotFound},
      {ENOENT, HostCall::create, false, ErrorKind::pathNotFound},
      {ENOTDIR, HostCall::access, true, ErrorKind::pathNotFound},
      {EISDIR, HostCall::access, true, ErrorKind::accessDenied},
      {EACCES, HostCall::access, true, ErrorKind::accessDenied},
      {EACCES, HostCall::create, true, ErrorKind::accessDenied},
      {EPERM, HostCall::access, true, ErrorKind::accessDenied},
      {ELOOP, HostCall::access, true, ErrorKind::accessDenied},
      {EEXIST, HostCall::create, true, ErrorKind::accessDenied},
      {EBADF, HostCall::access, true, ErrorKind::accessDenied},
      {EROFS, HostCall::access, true, ErrorKind::writeProtected},
      {EROFS, HostCall::create, true, ErrorKind::writeProtected},
      {EMFILE, HostCall::access, true, ErrorKind::noFreeHandle},
      {ENFILE, HostCall::create, true, ErrorKind::noFreeHandle},
      {ENOSPC, HostCall::access, true, ErrorKind::diskFull},
      {EDQUOT, HostCall::access, true, ErrorKind::diskFull},
      {ENOSPC, HostCall::create, true, ErrorKind::noDirectoryEntry},
      {EDQUOT, HostCall::create, true, ErrorKind::noDirectoryEntry},
      {EIO, HostCall::access, true, ErrorKind::otherIo},
      {ENOMEM, HostCall::access, true, ErrorKind::outOfMemory},
      {EAGAIN, HostCall::access, true, ErrorKind::sharingViolation},
      {EWOULDBLOCK, HostCall::access, true, ErrorKind::sharingViolation},
      {ETXTBSY, HostCall::access, true, ErrorKind::sharingViolation},
      {EBUSY, HostCall::access, true, ErrorKind::sharingViolation},
      {EINVAL, HostCall::access, true, ErrorKind::otherIo},
      {ENXIO, HostCall::access, true, ErrorKind::accessDenied},
      {ESPIPE, HostCall::access, true, ErrorKind::accessDenied},
      {ENAMETOOLONG, HostCall::create, true, ErrorKind::otherIo},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(errorKindForErrno(c.errorNumber, c.call, c.directoryExists), c.kind)
        << "errno " << c.errorNumber << " (" << std::strerror(c.errorNumber) << ")";
  }
}

TEST(LinuxDriveRoots, ParsesEntriesAndIgnoresMalformedOnes) {
  struct Case {
    const char* text;
    char drive;
    const char* root;  // "" for no drive
  };
  const Case cases[] = {
      {"", 'C', "/"},
      {"", 'D', ""},
      {"D=/srv/fido", 'D', "/srv/fido"},
      {"d=/srv/fido", 'D', "/srv/fido"},
      {"D=/srv/fido;E=/mnt/e", 'E', "/mnt/e"},
      {"D=/srv/fido/", 'D', "/srv/fido"},
      {"D=//", 'D', "/"},
      {"D=/", 'D', "/"},
      {"D=/;E=/e", 'D', "/"},
      {";;D=/x;", 'D', "/x"},
      {"D=/first;D=/second", 'D', "/first"},
      {"C=/home", 'C', "/"},
      {"D=relative/dir", 'D', ""},
      {"D=", 'D', ""},
      {"D", 'D', ""},
      {"D:/srv", 'D', ""},
      {"DD=/srv", 'D', ""},
      {" D=/srv", 'D', ""},
      {"1=/srv;D=/ok", 'D', "/ok"},
      {"D=/srv;garbage;E=/e", 'E', "/e"},
  };
  for (const Case& c : cases) {
    const DriveRoots roots = parseDriveRoots(c.text);
    EXPECT_EQ(roots[c.drive - 'A'], c.root) << "\"" << c.text << "\", drive " << c.drive;
  }
}

TEST(LinuxDrives, QueryTellsKnownMissingAndUnknownDrives) {
  ScratchDirectory scratch;
  writeFileBytes(scratch / "plain", "x");
  const std::string drives = "D=" + scratch.path().string() + ";E=" + (scratch / "gone").string() +
                             ";F=" + (scratch / "plain").string();
  LinuxFileSystem fileSystem = freshFileSystem(drives);

  struct Case {
    char drive;
    ErrorKind kind;
  };
  const Case cases[] = {
      {'C', ErrorKind::none},          {'c', ErrorKind::none},          {'D', ErrorKind::none},
      {'d', ErrorKind::none},          {'E', ErrorKind::driveNotReady}, {'F', ErrorKind::driveNotReady},
      {'G', ErrorKind::unknownUnit},   {'A', ErrorKind::unknownUnit},   {'1', ErrorKind::unknownUnit},
      {'Z', ErrorKind::unknownUnit},
  };
  for (const Case& c : cases) EXPECT_EQ(fileSystem.queryDrive(c.drive), c.kind) << c.drive;

  // The answer holds for the run: a drive that appears later stays not ready.
  fs::create_directory(scratch / "gone");
  EXPECT_EQ(fileSystem.queryDrive('E'), ErrorKind::driveNotReady);
  // The next run has a file system of its own, which asks again.
  LinuxFileSystem nextRun = freshFileSystem(drives);
  EXPECT_EQ(nextRun.queryDrive('E'), ErrorKind::none);
}

// The first and last letters are drives like any other: a file below
// each root is listed, found, opened and deleted by its DOS name.
TEST(LinuxDrives, AAndZMapLikeEveryOtherLetter) {
  ScratchDirectory scratch;
  writeFileBytes(scratch / "a/net/1.msg", "on A");
  writeFileBytes(scratch / "z/net/1.msg", "on Z");
  LinuxFileSystem fileSystem =
      freshFileSystem("A=" + (scratch / "a").string() + ";Z=" + (scratch / "z").string());
  for (const char drive : {'A', 'Z'}) {
    SCOPED_TRACE(drive);
    const std::string bytes = std::string("on ") + drive;
    EXPECT_EQ(fileSystem.queryDrive(drive), ErrorKind::none);
    std::vector<std::string> names;
    EXPECT_EQ(dravolk::testing::findFiles(fileSystem, DosName{drive, {"NET", "*.MSG"}, 0}, names), ErrorKind::none);
    EXPECT_EQ(names, std::vector<std::string>{"1.msg"});
    EXPECT_EQ(contentThrough(fileSystem, DosName{drive, {"NET", "1.MSG"}, 0}), bytes);
    EXPECT_EQ(dravolk::testing::deleteFile(fileSystem, DosName{drive, {"NET", "1.MSG"}, 0}), ErrorKind::none);
  }
  EXPECT_FALSE(fs::exists(scratch / "a/net/1.msg"));
  EXPECT_FALSE(fs::exists(scratch / "z/net/1.msg"));
}

TEST(LinuxDrives, CurrentDirectoryIsTheWorkingDirectoryOnCAndTheRootElsewhere) {
  ScratchDirectory scratch;
  fs::create_directory(scratch / "Mixed.Case dir");
  LinuxFileSystem fileSystem = freshFileSystem("D=" + scratch.path().string());
  const fs::path before = fs::current_path();
  fs::current_path(scratch / "Mixed.Case dir");

  std::vector<std::string> components;
  EXPECT_TRUE(fileSystem.currentDirectory('C', components));
  std::vector<std::string> expected = scratch.components();
  expected.push_back("Mixed.Case dir");
  EXPECT_EQ(components, expected);

  EXPECT_TRUE(fileSystem.currentDirectory('D', components));
  EXPECT_TRUE(components.empty());
  EXPECT_FALSE(fileSystem.currentDirectory('Q', components));
  EXPECT_EQ(fileSystem.currentDrive(), 'C');
  EXPECT_FALSE(fileSystem.shortensNames());

  // The working directory is taken once per run.
  fs::create_directory(scratch / "doomed");
  fs::current_path(scratch / "doomed");
  EXPECT_TRUE(fileSystem.currentDirectory('C', components));
  EXPECT_EQ(components, expected);

  // A new run, with a file system of its own, sees the new one; one that
  // was removed cannot be read.
  LinuxFileSystem nextRun = freshFileSystem("D=" + scratch.path().string());
  fs::remove(scratch / "doomed");
  EXPECT_FALSE(nextRun.currentDirectory('C', components));
  fs::current_path(before);
}

TEST(LinuxDrives, MappedDriveNamesFilesBelowItsRoot) {
  ScratchDirectory scratch;
  writeFileBytes(scratch / "fd/net/12.msg", "twelve");
  LinuxFileSystem fileSystem = freshFileSystem("D=" + scratch.path().string());
  EXPECT_EQ(contentThrough(fileSystem, DosName{'D', {"FD", "NET", "12.MSG"}, 0}), "twelve");
}

// With standard input closed a directory's handle may be descriptor 0: a
// directory reached by a drive and by its own path alike works through both
// names, at any depth (the descriptors taken on the way alternate).
TEST(LinuxDrives, ADirectoryWhoseHandleIsDescriptorZeroWorksByEveryName) {
  ScratchDirectory scratch;
  writeFileBytes(scratch / "a/b/1.msg", "one");
  writeFileBytes(scratch / "a/b/2.msg", "two");
  const std::string problems = runInChild([&]() -> std::string {
    close(0);
    std::string found;
    for (const fs::path& root : {scratch / "a", scratch / "a" / "b"}) {
      std::vector<std::string> below;
      if (root.filename() == "a") below.push_back("B");
      LinuxFileSystem fileSystem = freshFileSystem("D=" + root.string());
      DosName byPath;
      for (const auto& part : root.relative_path()) byPath.components.push_back(part.string());
      byPath.hostComponents = byPath.components.size();
      byPath.components.insert(byPath.components.end(), below.begin(), below.end());
      DosName byDrive{'D', below, 0};
      const auto read = [&](DosName name, const char* file) {
        name.components.push_back(file);
        return contentThrough(fileSystem, name);
      };
      found += read(byPath, "1.MSG") + " " + read(byDrive, "1.MSG") + " ";
      found += read(byPath, "2.MSG") + " " + read(byDrive, "2.MSG") + " ";
    }
    return found == "one one two two one one two two " ? "" : found;
  });
  EXPECT_EQ(problems, "");
}

TEST(LinuxResolution, CaseIsIgnoredAndTheByteOrderPicksAmongSpellings) {
  struct Case {
    std::vector<std::string> onDisk;
    std::string asked;
    std::string opened;  // the file holds its own name
  };
  const Case cases[] = {
      {{"12.msg"}, "12.MSG", "12.msg"},
      {{"12.MSG", "12.msg"}, "12.MSG", "12.MSG"},
      {{"12.msg", "12.Msg"}, "12.MSG", "12.Msg"},
      {{"12.msG", "12.mSg", "12.msg"}, "12.MSG", "12.mSg"},
      {{"12.MSG", "12.msg"}, "12.msg", "12.MSG"},  // one spelling stands for the name, however asked
      {{"dv.$$$"}, "DV.$$$", "dv.$$$"},
      {{"\xC4pfel.msg", "\xE4pfel.msg"}, "\xC4PFEL.MSG", "\xC4pfel.msg"},  // only a to z fold
  };
  for (const Case& c : cases) {
    ScratchDirectory scratch;
    for (const std::string& file : c.onDisk) writeFileBytes(scratch / file, file);
    LinuxFileSystem fileSystem = freshFileSystem();
    EXPECT_EQ(contentThrough(fileSystem, nameIn(scratch, {c.asked})), c.opened) << c.asked;
  }

  ScratchDirectory scratch;
  writeFileBytes(scratch / "\xE4pfel.msg", "x");
  LinuxFileSystem fileSystem = freshFileSystem();
  bool found = true;
  EXPECT_EQ(dravolk::testing::lookUpFile(fileSystem, nameIn(scratch, {"\xC4PFEL.MSG"}), found), ErrorKind::none);
  EXPECT_FALSE(found) << "bytes above 127 are compared as they are";
}

TEST(LinuxResolution, DirectoriesOnTheWayAreMatchedWithoutRegardToCase) {
  ScratchDirectory scratch;
  writeFileBytes(scratch / "Fd/Net/12.msg", "upper");
  writeFileBytes(scratch / "fd/net/12.msg", "lower");
  LinuxFileSystem fileSystem = freshFileSystem();
  EXPECT_EQ(contentThrough(fileSystem, nameIn(scratch, {"FD", "NET", "12.MSG"})), "upper");
}

TEST(LinuxResolution, WorkingDirectoryComponentsAreUsedAsSpelled) {
  ScratchDirectory scratch;
  writeFileBytes(scratch / "Work/12.msg", "mixed");
  writeFileBytes(scratch / "work/12.msg", "lower");
  LinuxFileSystem fileSystem = freshFileSystem();
  DosName name = nameIn(scratch, {"work", "12.MSG"});
  name.hostComponents += 1;  // "work" is the host's own spelling here
  EXPECT_EQ(contentThrough(fileSystem, name), "lower");
}

TEST(LinuxResolution, AbsoluteNameIsMatchedFromTheRoot) {
  ScratchDirectory scratch;
  writeFileBytes(scratch / "net/7.msg", "seven");
  LinuxFileSystem fileSystem = freshFileSystem();
  DosName name;
  for (std::string part : scratch.components()) {
    std::transform(part.begin(), part.end(), part.begin(), upperCaseAscii);
    name.components.push_back(part);
  }
  name.components.push_back("NET");
  name.components.push_back("7.MSG");
  EXPECT_EQ(contentThrough(fileSystem, name), "seven");
}

TEST(LinuxResolution, MissingFileAndMissingDirectoryAreTold) {
  ScratchDirectory scratch;
  writeFileBytes(scratch / "net/1.msg", "1");
  writeFileBytes(scratch / "plain.txt", "not a directory");
  // A directory whose name holds a wildcard, as Linux allows: never entered.
  writeFileBytes(scratch / "n*/1.msg", "in n*");
  struct Case {
    std::vector<std::string> components;
    ErrorKind open;
    ErrorKind remove;
  };
  const Case cases[] = {
      {{"NET", "2.MSG"}, ErrorKind::fileNotFound, ErrorKind::fileNotFound},
      {{"NOWHERE", "1.MSG"}, ErrorKind::pathNotFound, ErrorKind::pathNotFound},
      {{"NOWHERE", "DEEPER", "1.MSG"}, ErrorKind::pathNotFound, ErrorKind::pathNotFound},
      {{"PLAIN.TXT", "1.MSG"}, ErrorKind::pathNotFound, ErrorKind::pathNotFound},
      {{"N*", "1.MSG"}, ErrorKind::pathNotFound, ErrorKind::pathNotFound},
      {{"NET"}, ErrorKind::accessDenied, ErrorKind::fileNotFound},  // a directory where a file is expected
  };
  LinuxFileSystem fileSystem = freshFileSystem();
  for (const Case& c : cases) {
    const DosName name = nameIn(scratch, c.components);
    FileHandle handle = FileHandle::none;
    for (OpenAccess access : {OpenAccess::read, OpenAccess::write, OpenAccess::readWrite}) {
      EXPECT_EQ(dravolk::testing::openFile(fileSystem, name, access, handle), c.open) << dosText(name);
      EXPECT_EQ(handle, FileHandle::none);
    }
    bool found = true;
    EXPECT_EQ(dravolk::testing::lookUpFile(fileSystem, name, found), ErrorKind::none) << dosText(name);
    EXPECT_FALSE(found) << dosText(name);
    EXPECT_EQ(dravolk::testing::deleteFile(fileSystem, name), c.remove) << dosText(name);

    std::vector<std::string> names{"stale"};
    EXPECT_EQ(dravolk::testing::findFiles(fileSystem, nameIn(scratch, c.components), names), ErrorKind::none);
    EXPECT_TRUE(names.empty()) << dosText(name);
  }
  FileHandle handle = FileHandle::none;
  EXPECT_EQ(dravolk::testing::createFile(fileSystem, nameIn(scratch, {"NOWHERE", "DV.$$$"}), handle),
            ErrorKind::pathNotFound);
  EXPECT_EQ(dravolk::testing::createFile(fileSystem, nameIn(scratch, {"PLAIN.TXT", "DV.$$$"}), handle),
            ErrorKind::pathNotFound);
}

TEST(LinuxOrdinaryFiles, OnlyRegularFilesAreListedFoundAndOpened) {
  ScratchDirectory scratch;
  const fs::path net = scratch / "net";
  writeFileBytes(net / "1.msg", "one");
  writeFileBytes(scratch / "target.bin", "through a link");
  fs::create_directory(net / "sub.msg");
  makeFifo(net / "pipe.msg");
  makeSocket(net / "sock.msg");
  fs::create_directory_symlink(scratch.path(), net / "linkdir.msg");
  fs::create_symlink(scratch / "target.bin", net / "link.msg");
  fs::create_symlink(scratch / "absent", net / "dangle.msg");
  fs::create_symlink(net / "pipe.msg", net / "linkpipe.msg");
  writeFileBytes(net / ".hidden.msg", "hidden");
  writeFileBytes(net / ".msg", "hidden too");
  alarm(30);  // a FIFO opened by mistake would block: let the test die instead of hanging

  struct Case {
    const char* component;
    bool found;
    ErrorKind read;
    ErrorKind write;
  };
  const Case cases[] = {
      {"1.MSG", true, ErrorKind::none, ErrorKind::none},
      {"LINK.MSG", false, ErrorKind::accessDenied, ErrorKind::accessDenied},  // a link, even to a file
      {"SUB.MSG", false, ErrorKind::accessDenied, ErrorKind::accessDenied},
      {"PIPE.MSG", false, ErrorKind::accessDenied, ErrorKind::accessDenied},
      {"SOCK.MSG", false, ErrorKind::accessDenied, ErrorKind::accessDenied},
      {"LINKDIR.MSG", false, ErrorKind::accessDenied, ErrorKind::accessDenied},
      {"LINKPIPE.MSG", false, ErrorKind::accessDenied, ErrorKind::accessDenied},
      {"DANGLE.MSG", false, ErrorKind::accessDenied, ErrorKind::accessDenied},
      {".HIDDEN.MSG", false, ErrorKind::fileNotFound, ErrorKind::fileNotFound},
  };
  LinuxFileSystem fileSystem = freshFileSystem();
  for (const Case& c : cases) {
    const DosName name = nameIn(scratch, {"NET", c.component});
    bool found = !c.found;
    EXPECT_EQ(dravolk::testing::lookUpFile(fileSystem, name, found), ErrorKind::none) << c.component;
    EXPECT_EQ(found, c.found) << c.component;
    FileHandle handle = FileHandle::none;
    EXPECT_EQ(dravolk::testing::openFile(fileSystem, name, OpenAccess::read, handle), c.read) << c.component;
    if (handle != FileHandle::none) fileSystem.closeFile(handle);
    handle = FileHandle::none;
    EXPECT_EQ(dravolk::testing::openFile(fileSystem, name, OpenAccess::write, handle), c.write) << c.component;
    if (handle != FileHandle::none) fileSystem.closeFile(handle);
    if (!c.found) {
      EXPECT_EQ(dravolk::testing::deleteFile(fileSystem, name), ErrorKind::fileNotFound) << c.component;
    }
  }

  std::vector<std::string> names;
  EXPECT_EQ(dravolk::testing::findFiles(fileSystem, nameIn(scratch, {"NET", "*.MSG"}), names), ErrorKind::none);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"1.msg"}));

  // The link and what it leads to were left as they were.
  EXPECT_TRUE(fs::is_symlink(net / "link.msg"));
  EXPECT_EQ(readFileBytes(scratch / "target.bin"), "through a link");
  EXPECT_TRUE(fs::is_directory(net / "sub.msg"));
  alarm(0);
}

TEST(LinuxOrdinaryFiles, NoMessageIsReachedThroughALink) {
  ScratchDirectory scratch;
  writeFileBytes(scratch / "store/5.msg", "old!");
  fs::create_directory(scratch / "net");
  fs::create_symlink(scratch / "store/5.msg", scratch / "net/5.msg");
  fs::create_directory_symlink(scratch / "store", scratch / "linked");
  LinuxFileSystem fileSystem = freshFileSystem();
  const DosName five = nameIn(scratch, {"NET", "5.MSG"});
  bool found = true;
  EXPECT_EQ(dravolk::testing::lookUpFile(fileSystem, five, found), ErrorKind::none);
  EXPECT_FALSE(found);
  for (OpenAccess access : {OpenAccess::read, OpenAccess::write, OpenAccess::readWrite}) {
    FileHandle handle = FileHandle::none;
    EXPECT_EQ(dravolk::testing::openFile(fileSystem, five, access, handle), ErrorKind::accessDenied);
  }
  EXPECT_EQ(dravolk::testing::deleteFile(fileSystem, five), ErrorKind::fileNotFound);
  EXPECT_TRUE(fs::is_symlink(scratch / "net/5.msg"));
  EXPECT_EQ(readFileBytes(scratch / "store/5.msg"), "old!");

  // A directory on the way may be a link: only the file itself never is.
  EXPECT_EQ(contentThrough(fileSystem, nameIn(scratch, {"LINKED", "5.MSG"})), "old!");
}

// What is swapped in at a name between the look-up and the open, which only
// a race can do: refused as no ordinary file before a byte is written, and
// left as it is. Root's fstat for the write bits proves it; without the
// right to pass over modes the kernel's own answers do (a link gives ELOOP,
// a socket ENXIO, a directory EISDIR, a FIFO's read ESPIPE, and a FIFO or
// anything else cannot be cut).
std::string checkSwaps(const ScratchDirectory& scratch) {
  std::string problems;
  const DosName five = nameIn(scratch, {"NET", "5.MSG"});
  const fs::path file = scratch / "net/5.msg";
  struct Swap {
    const char* what;
    std::function<void()> make;
  };
  const Swap swaps[] = {
      {"link", [&] { fs::create_symlink(scratch / "precious", file); }},
      {"FIFO", [&] { mkfifo(file.c_str(), 0666); }},
      {"directory", [&] { fs::create_directory(file); }},
      {"socket", [&] { makeSocket(file); }},
  };
  for (const Swap& swap : swaps) {
    for (OpenAccess access : {OpenAccess::read, OpenAccess::write, OpenAccess::readWrite}) {
      const std::string what = std::string(swap.what) + (access == OpenAccess::read ? ", read" : access == OpenAccess::write ? ", write" : ", update");
      fs::remove_all(file);
      writeFileBytes(file, "message");
      fs::permissions(file, fs::perms::all);
      LinuxFileSystem fileSystem = freshFileSystem();
      bool found = false;
      dravolk::testing::lookUpFile(fileSystem, five, found);
      if (!found) problems += what + ": not found before the swap; ";
      fs::remove(file);
      swap.make();
      // A reader on the FIFO, so that an open for writing would not fail
      // by itself and a byte written would wait there.
      const int reader = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

      FileHandle handle = FileHandle::none;
      ErrorKind kind = dravolk::testing::openFile(fileSystem, five, access, handle);
      if (kind == ErrorKind::none) {
        // The pass's first step on what it opened: a header read, or for
        // DV.$$$ the cut before the first write-out.
        char header[190];
        std::size_t got = 0;
        kind = access == OpenAccess::write ? fileSystem.truncateFile(handle, 0)
                                           : fileSystem.readAt(handle, 0, header, sizeof header, got);
        fileSystem.closeFile(handle);
      }
      problems += expectKind(what.c_str(), kind, ErrorKind::accessDenied);
      problems += expectKind((what + ", delete").c_str(), dravolk::testing::deleteFile(fileSystem, five),
                             ErrorKind::accessDenied);
      if (swap.what == std::string("FIFO")) {
        char byte;
        if (read(reader, &byte, 1) > 0) problems += what + ": written into; ";
      }
      if (reader >= 0) close(reader);
      if (!fs::exists(fs::symlink_status(file))) problems += what + ": deleted; ";
      if (readFileBytes(scratch / "precious") != "precious") problems += what + ": the file behind the link changed; ";
    }
  }
  return problems;
}

TEST(LinuxSwaps, WhatIsSwappedInAfterTheLookUpIsRefusedUntouched) {
  ScratchDirectory scratch;
  writeFileBytes(scratch / "precious", "precious");
  fs::permissions(scratch / "precious", fs::perms::all);
  fs::create_directory(scratch / "net");
  alarm(30);
  EXPECT_EQ(checkSwaps(scratch), "");
  if (geteuid() == 0) {
    // The swapper is the runner: only a directory of the runner's own is
    // one the program acts in.
    ASSERT_EQ(chown((scratch / "net").c_str(), 65534, 65534), 0);
    EXPECT_EQ(runInChild([&]() -> std::string {
                if (setgid(65534) != 0 || setuid(65534) != 0) return "cannot become nobody";
                return checkSwaps(scratch);
              }),
              "")
        << "without the right to pass over modes";
  }
  alarm(0);
}

TEST(LinuxListing, NamesComeBareAsStoredAndDeletedOnesDropOut) {
  ScratchDirectory scratch;
  for (const char* file : {"3.msg", "12.MSG", "100.Msg", "notes.txt", "longname12.msg"}) {
    writeFileBytes(scratch / file, "");
  }
  LinuxFileSystem fileSystem = freshFileSystem();
  std::vector<std::string> names;
  EXPECT_EQ(dravolk::testing::findFiles(fileSystem, nameIn(scratch, {"*.MSG"}), names), ErrorKind::none);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"100.Msg", "12.MSG", "3.msg", "longname12.msg"}));

  EXPECT_EQ(dravolk::testing::deleteFile(fileSystem, nameIn(scratch, {"12.MSG"})), ErrorKind::none);
  FileHandle handle = FileHandle::none;
  ASSERT_EQ(dravolk::testing::createFile(fileSystem, nameIn(scratch, {"7.MSG"}), handle), ErrorKind::none);
  fileSystem.closeFile(handle);
  EXPECT_EQ(dravolk::testing::findFiles(fileSystem, nameIn(scratch, {"*.MSG"}), names), ErrorKind::none);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"100.Msg", "3.msg", "7.MSG", "longname12.msg"}));
}

TEST(LinuxIndex, EachDirectoryIsReadOnceWhateverIsAsked) {
  ScratchDirectory scratch;
  for (int n = 1; n <= 200; ++n) writeFileBytes(scratch / "net" / (std::to_string(n) + (n % 2 ? ".msg" : ".MSG")), "m");
  LinuxFileSystem fileSystem = freshFileSystem();

  std::vector<std::string> names;
  dravolk::testing::findFiles(fileSystem, nameIn(scratch, {"NET", "*.MSG"}), names);
  const std::size_t readsAfterListing = fileSystem.directoryReads();
  EXPECT_EQ(readsAfterListing, 2u) << "the working directory and NET";

  for (int n = 0; n <= 250; ++n) {  // 0 and 201..250 are missing
    const DosName name = nameIn(scratch, {"NET", std::to_string(n) + ".MSG"});
    bool found = false;
    dravolk::testing::lookUpFile(fileSystem, name, found);
    EXPECT_EQ(found, n >= 1 && n <= 200) << n;
    FileHandle handle = FileHandle::none;
    if (dravolk::testing::openFile(fileSystem, name, OpenAccess::read, handle) == ErrorKind::none) {
      fileSystem.closeFile(handle);
    }
  }
  FileHandle handle = FileHandle::none;
  ASSERT_EQ(dravolk::testing::createFile(fileSystem, nameIn(scratch, {"NET", "DV.$$$"}), handle), ErrorKind::none);
  fileSystem.closeFile(handle);
  EXPECT_EQ(dravolk::testing::deleteFile(fileSystem, nameIn(scratch, {"NET", "5.MSG"})), ErrorKind::none);
  EXPECT_EQ(fileSystem.directoryReads(), readsAfterListing);

  bool found = false;
  EXPECT_EQ(dravolk::testing::lookUpFile(fileSystem, nameIn(scratch, {"NET", "DV.$$$"}), found), ErrorKind::none);
  EXPECT_TRUE(found) << "a file made by this program is known without a new listing";
  EXPECT_EQ(dravolk::testing::lookUpFile(fileSystem, nameIn(scratch, {"NET", "5.MSG"}), found), ErrorKind::none);
  EXPECT_FALSE(found) << "a file deleted by this program is gone from the listing";
  EXPECT_EQ(dravolk::testing::deleteFile(fileSystem, nameIn(scratch, {"NET", "5.MSG"})), ErrorKind::fileNotFound);

  // The next run's file system reads both again.
  LinuxFileSystem nextRun = freshFileSystem();
  dravolk::testing::findFiles(nextRun, nameIn(scratch, {"NET", "*.MSG"}), names);
  EXPECT_EQ(nextRun.directoryReads(), readsAfterListing);
  EXPECT_EQ(names.size(), 199u);
}

// The host keeps the last directory and the last entry it resolved: a
// name with the same last part in another directory, or in the same one
// spelled from the root, must reach its own file.
TEST(LinuxIndex, TheLastDirectoryAndEntryKeptAreOnlyEverTheirOwn) {
  ScratchDirectory scratch;
  for (const char* directory : {"a", "b", "ab", "a/b"}) {
    writeFileBytes(scratch / directory / "1.msg", directory);
  }
  LinuxFileSystem fileSystem = freshFileSystem();
  const std::vector<std::vector<std::string>> order = {
      {"A", "1.MSG"}, {"B", "1.MSG"}, {"A", "1.MSG"}, {"AB", "1.MSG"}, {"A", "B", "1.MSG"},
      {"A", "1.MSG"}, {"A", "B", "1.MSG"}, {"B", "1.MSG"},
  };
  for (const auto& components : order) {
    std::string expected;
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
      if (i > 0) expected += '/';
      expected += components[i];
    }
    std::transform(expected.begin(), expected.end(), expected.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    SCOPED_TRACE(expected);
    bool found = false;
    EXPECT_EQ(dravolk::testing::lookUpFile(fileSystem, nameIn(scratch, components), found), ErrorKind::none);
    EXPECT_TRUE(found);
    EXPECT_EQ(contentThrough(fileSystem, nameIn(scratch, components)), expected);
    // The same file by its whole path from the root.
    DosName absolute = nameIn(scratch, components);
    absolute.hostComponents = 0;
    EXPECT_EQ(contentThrough(fileSystem, absolute), expected);
  }
}

std::size_t openDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count - 1;  // the iterator's own
}

// More directories than the few kept open, taken in turn: each is read
// once, one closed to make room is opened again from its parent, what was
// deleted in it stays deleted, and no descriptor is left behind however
// often a directory is closed and opened again.
TEST(LinuxIndex, DirectoriesClosedToMakeRoomAreOpenedAgainAsTheyWere) {
  ScratchDirectory scratch;
  constexpr int directories = 10;
  for (int d = 0; d < directories; ++d) {
    for (int n = 1; n <= 3; ++n) {
      writeFileBytes(scratch / ("d" + std::to_string(d)) / (std::to_string(n) + ".msg"), std::to_string(d));
    }
  }
  const std::size_t descriptorsBefore = openDescriptors();
  LinuxFileSystem fileSystem = freshFileSystem();
  const auto name = [&](int d, int n) { return nameIn(scratch, {"D" + std::to_string(d), std::to_string(n) + ".MSG"}); };
  for (int round = 1; round <= 3; ++round) {
    for (int d = 0; d < directories; ++d) {
      SCOPED_TRACE("round " + std::to_string(round) + ", directory " + std::to_string(d));
      bool found = false;
      EXPECT_EQ(dravolk::testing::lookUpFile(fileSystem, name(d, round), found), ErrorKind::none);
      EXPECT_EQ(found, true);
      EXPECT_EQ(contentThrough(fileSystem, name(d, round)), std::to_string(d));
      EXPECT_EQ(dravolk::testing::deleteFile(fileSystem, name(d, round)), ErrorKind::none);
      for (int n = 1; n <= round; ++n) {
        EXPECT_EQ(dravolk::testing::lookUpFile(fileSystem, name(d, n), found), ErrorKind::none);
        EXPECT_FALSE(found) << n;
      }
      EXPECT_LE(fileSystem.openDirectoryHandles(), LinuxFileSystem::keptDirectoryHandles);
    }
  }
  EXPECT_EQ(fileSystem.directoryReads(), directories + 1u) << "the working directory and each D once";
  // The kept ones and the walk's base ("/" and the scratch directory's own
  // way down) at most.
  for (int again = 0; again < 20; ++again) {
    for (int d = 0; d < directories; ++d) {
      bool found = false;
      dravolk::testing::lookUpFile(fileSystem, name(d, 1), found);
    }
  }
  EXPECT_LE(openDescriptors(), descriptorsBefore + LinuxFileSystem::keptDirectoryHandles + 1);
  for (int d = 0; d < directories; ++d) EXPECT_TRUE(fs::is_empty(scratch / ("d" + std::to_string(d)))) << d;

  // A directory closed to make room whose name now leads to another one
  // is no longer there for this run.
  writeFileBytes(scratch / "d0/4.msg", "old");
  writeFileBytes(scratch / "d9/4.msg", "nine");
  LinuxFileSystem again = freshFileSystem();
  EXPECT_EQ(contentThrough(again, name(0, 4)), "old");
  for (int d = 1; d <= 8; ++d) contentThrough(again, name(d, 4));  // d0 is closed by now
  fs::rename(scratch / "d0", scratch / "gone");
  writeFileBytes(scratch / "d0/4.msg", "new");
  FileHandle handle = FileHandle::none;
  EXPECT_EQ(dravolk::testing::openFile(again, name(0, 4), OpenAccess::read, handle), ErrorKind::pathNotFound);
  EXPECT_EQ(contentThrough(again, name(9, 4)), "nine");

  // The one closed to make room is the one used least lately, never one in
  // use: D1, used again after D2 to D4, stays open when D5 needs a place,
  // and still reads as the directory it was after its name is taken away.
  for (int d = 1; d <= 5; ++d) writeFileBytes(scratch / ("d" + std::to_string(d)) / "5.msg", std::to_string(d));
  LinuxFileSystem inTurn = freshFileSystem();
  for (int d : {1, 2, 3, 4, 1, 5}) EXPECT_EQ(contentThrough(inTurn, name(d, 5)), std::to_string(d)) << d;
  fs::rename(scratch / "d1", scratch / "gone1");
  writeFileBytes(scratch / "d1/5.msg", "new");
  EXPECT_EQ(contentThrough(inTurn, name(1, 5)), "1");
}

// The directory a name's own host part leads to is reached once, from the
// root, and has no parent to be opened again from: it stays open however
// many others are closed to make room.
TEST(LinuxIndex, TheDirectoryAHostPartLeadsToStaysOpenAmongMany) {
  ScratchDirectory scratch;
  writeFileBytes(scratch / "host/sub/1.msg", "first");
  writeFileBytes(scratch / "host/sub/2.msg", "second");
  constexpr int others = 2 * LinuxFileSystem::keptDirectoryHandles;
  for (int d = 0; d < others; ++d) writeFileBytes(scratch / ("d" + std::to_string(d)) / "1.msg", std::to_string(d));
  const auto inHost = [&](const char* file) {
    DosName name;
    name.components = scratch.components();
    name.components.push_back("host");
    name.hostComponents = name.components.size();
    name.components.insert(name.components.end(), {"SUB", file});
    return name;
  };
  LinuxFileSystem fileSystem = freshFileSystem();
  EXPECT_EQ(contentThrough(fileSystem, inHost("1.MSG")), "first");
  for (int d = 0; d < others; ++d) {
    EXPECT_EQ(contentThrough(fileSystem, nameIn(scratch, {"D" + std::to_string(d), "1.MSG"})), std::to_string(d));
  }
  EXPECT_EQ(contentThrough(fileSystem, inHost("2.MSG")), "second");
}

// From here on every stat of this process fails with EIO, as on a failing
// disk; false where that cannot be done.
bool failEveryStat() {
  constexpr unsigned eio = SECCOMP_RET_ERRNO | EIO;
  const sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
// Each architecture names its stat calls its own way (fstatat64 on
// 32-bit ones).
#ifdef __NR_fstat
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fstat, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, eio),
#endif
#ifdef __NR_fstat64
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fstat64, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, eio),
#endif
#ifdef __NR_newfstatat
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_newfstatat, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, eio),
#endif
#ifdef __NR_fstatat64
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fstatat64, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, eio),
#endif
#ifdef __NR_statx
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_statx, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, eio),
#endif
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]),
                           const_cast<sock_filter*>(filter)};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Counted without a stat, which fails once failEveryStat is in force.
int descriptorsInUse() {
  int count = 0;
  for (int handle = 0; handle < 1024; ++handle) count += fcntl(handle, F_GETFD) != -1;
  return count;
}

// A directory opened but not to be looked at (a disk error) is closed again
// each time it is tried: a run that goes on after the error has lost no
// descriptor.
TEST(LinuxHandles, ADirectoryThatCannotBeLookedAtIsClosedAgain) {
  ScratchDirectory scratch;
  writeFileBytes(scratch / "1.msg", "one");
  const std::string problems = runInChild([&]() -> std::string {
    if (chdir(scratch.path().c_str()) != 0) return "cannot enter the scratch directory";
    LinuxFileSystem fileSystem = freshFileSystem();
    const int before = descriptorsInUse();
    if (!failEveryStat()) return "skip";
    std::string found;
    for (int attempt = 0; attempt < 3; ++attempt) {
      bool present = false;
      if (dravolk::testing::lookUpFile(fileSystem, nameIn(scratch, {"1.MSG"}), present) == ErrorKind::none) {
        found += "a look-up went on past the disk error; ";
      }
    }
    const int after = descriptorsInUse();
    if (after != before) found += std::to_string(after - before) + " descriptors left open; ";
    return found;
  });
  if (problems == "skip") GTEST_SKIP() << "no seccomp filter here to make a stat fail";
  EXPECT_EQ(problems, "");
}

TEST(LinuxCreate, MakesTheProgramsSpellingAndRefusesATakenName) {
  ScratchDirectory scratch;
  const mode_t oldMask = umask(022);
  LinuxFileSystem fileSystem = freshFileSystem();
  FileHandle handle = FileHandle::none;
  ASSERT_EQ(dravolk::testing::createFile(fileSystem, nameIn(scratch, {"DV.$$$"}), handle), ErrorKind::none);
  std::size_t put = 0;
  EXPECT_EQ(fileSystem.writeAt(handle, 0, "NONE\r\n", 6, put), ErrorKind::none);
  EXPECT_EQ(put, 6u);
  EXPECT_EQ(fileSystem.closeFile(handle), ErrorKind::none);
  umask(oldMask);

  EXPECT_EQ(readFileBytes(scratch / "DV.$$$"), "NONE\r\n");
  EXPECT_EQ(fs::status(scratch / "DV.$$$").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

  EXPECT_EQ(dravolk::testing::createFile(fileSystem, nameIn(scratch, {"DV.$$$"}), handle), ErrorKind::accessDenied);
  fs::create_symlink(scratch / "elsewhere", scratch / "LINKED.$$$");
  EXPECT_EQ(dravolk::testing::createFile(fileSystem, nameIn(scratch, {"LINKED.$$$"}), handle), ErrorKind::accessDenied);
  EXPECT_FALSE(fs::exists(scratch / "elsewhere")) << "a dangling link is not followed on create";

  // Deleted and made again in one run.
  EXPECT_EQ(dravolk::testing::deleteFile(fileSystem, nameIn(scratch, {"DV.$$$"})), ErrorKind::none);
  ASSERT_EQ(dravolk::testing::createFile(fileSystem, nameIn(scratch, {"DV.$$$"}), handle), ErrorKind::none);
  fileSystem.closeFile(handle);
  bool found = false;
  dravolk::testing::lookUpFile(fileSystem, nameIn(scratch, {"DV.$$$"}), found);
  EXPECT_TRUE(found);
}

TEST(LinuxOpen, WritingNeitherCutsNorCreates) {
  ScratchDirectory scratch;
  writeFileBytes(scratch / "DV.$$$", "0123456789");
  LinuxFileSystem fileSystem = freshFileSystem();
  FileHandle handle = FileHandle::none;
  ASSERT_EQ(dravolk::testing::openFile(fileSystem, nameIn(scratch, {"DV.$$$"}), OpenAccess::write, handle),
            ErrorKind::none);
  std::size_t put = 0;
  EXPECT_EQ(fileSystem.writeAt(handle, 0, "abc", 3, put), ErrorKind::none);
  EXPECT_EQ(readFileBytes(scratch / "DV.$$$"), "abc3456789");
  EXPECT_EQ(fileSystem.truncateFile(handle, 3), ErrorKind::none);
  EXPECT_EQ(fileSystem.closeFile(handle), ErrorKind::none);
  EXPECT_EQ(readFileBytes(scratch / "DV.$$$"), "abc");

  EXPECT_EQ(dravolk::testing::openFile(fileSystem, nameIn(scratch, {"NEW.$$$"}), OpenAccess::write, handle),
            ErrorKind::fileNotFound);
  EXPECT_FALSE(fs::exists(scratch / "NEW.$$$"));
}

TEST(LinuxRecords, ReadStopsAtTheEndAndAReadHandleRefusesWrites) {
  ScratchDirectory scratch;
  writeFileBytes(scratch / "short.msg", "abcde");
  LinuxFileSystem fileSystem = freshFileSystem();
  FileHandle handle = FileHandle::none;
  ASSERT_EQ(dravolk::testing::openFile(fileSystem, nameIn(scratch, {"SHORT.MSG"}), OpenAccess::read, handle),
            ErrorKind::none);
  char buffer[190];
  std::size_t got = 0;
  EXPECT_EQ(fileSystem.readAt(handle, 0, buffer, sizeof buffer, got), ErrorKind::none);
  EXPECT_EQ(got, 5u);
  EXPECT_EQ(fileSystem.readAt(handle, 3, buffer, sizeof buffer, got), ErrorKind::none);
  EXPECT_EQ(std::string(buffer, got), "de");
  EXPECT_EQ(fileSystem.readAt(handle, 100, buffer, sizeof buffer, got), ErrorKind::none);
  EXPECT_EQ(got, 0u);
  std::size_t put = 99;
  EXPECT_EQ(fileSystem.writeAt(handle, 0, "x", 1, put), ErrorKind::accessDenied);
  EXPECT_EQ(put, 0u);
  EXPECT_EQ(fileSystem.closeFile(handle), ErrorKind::none);
  EXPECT_EQ(readFileBytes(scratch / "short.msg"), "abcde");
}

// A file without write bits, a directory without them, a file without read bits.
void makeRefusals(const ScratchDirectory& scratch) {
  writeFileBytes(scratch / "net/ro.msg", "read only");
  fs::permissions(scratch / "net/ro.msg", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  writeFileBytes(scratch / "net/rw.msg", "writable");
  fs::permissions(scratch / "net/rw.msg", fs::perms::all);
  writeFileBytes(scratch / "locked/rw.msg", "in a locked directory");
  fs::permissions(scratch / "locked/rw.msg", fs::perms::all);
  fs::permissions(scratch / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  writeFileBytes(scratch / "secret.msg", "root's");
  fs::permissions(scratch / "secret.msg", fs::perms::owner_read | fs::perms::owner_write);
}

// What everyone gets for a file without write bits.
std::string checkReadOnlyFile(const ScratchDirectory& scratch) {
  LinuxFileSystem fileSystem = freshFileSystem();
  const DosName readOnly = nameIn(scratch, {"NET", "RO.MSG"});
  std::string problems;
  FileHandle handle = FileHandle::none;
  problems +=
      expectKind("read", dravolk::testing::openFile(fileSystem, readOnly, OpenAccess::read, handle), ErrorKind::none);
  if (handle != FileHandle::none) fileSystem.closeFile(handle);
  problems += expectKind("write", dravolk::testing::openFile(fileSystem, readOnly, OpenAccess::write, handle),
                         ErrorKind::accessDenied);
  problems += expectKind("update", dravolk::testing::openFile(fileSystem, readOnly, OpenAccess::readWrite, handle),
                         ErrorKind::accessDenied);
  problems += expectKind("delete", dravolk::testing::deleteFile(fileSystem, readOnly), ErrorKind::accessDenied);
  bool found = false;
  dravolk::testing::lookUpFile(fileSystem, readOnly, found);
  if (!found) problems += "read-only file not found; ";
  if (!fs::exists(scratch / "net/ro.msg")) problems += "read-only file deleted; ";
  if (readFileBytes(scratch / "net/ro.msg") != "read only") problems += "read-only file changed; ";
  return problems;
}

TEST(LinuxReadOnly, FileWithoutWriteBitsIsRefusedEvenForRoot) {
  ScratchDirectory scratch;
  makeRefusals(scratch);
  EXPECT_EQ(checkReadOnlyFile(scratch), "");
}

// Read-only means no write bit at all: root, whom the kernel lets write any
// file, writes one that only its group or others may write.
TEST(LinuxReadOnly, AnyWriteBitMakesAFileWritableForRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "the owner's own bits rule for anyone but root";
  ScratchDirectory scratch;
  fs::create_directories(scratch / "net");
  const struct {
    const char* name;
    fs::perms mode;
  } files[] = {
      {"group.msg", fs::perms::owner_read | fs::perms::group_read | fs::perms::group_write},
      {"others.msg", fs::perms::owner_read | fs::perms::others_read | fs::perms::others_write},
  };
  for (const auto& file : files) {
    writeFileBytes(scratch / "net" / file.name, "writable");
    fs::permissions(scratch / "net" / file.name, file.mode);
  }
  for (const auto& file : files) {
    LinuxFileSystem fileSystem = freshFileSystem();
    const DosName name = nameIn(scratch, {"NET", file.name});
    for (const OpenAccess access : {OpenAccess::write, OpenAccess::readWrite}) {
      FileHandle handle = FileHandle::none;
      EXPECT_EQ(dravolk::testing::openFile(fileSystem, name, access, handle), ErrorKind::none) << file.name;
      if (handle != FileHandle::none) fileSystem.closeFile(handle);
    }
    EXPECT_EQ(dravolk::testing::deleteFile(fileSystem, name), ErrorKind::none) << file.name;
  }
}

TEST(LinuxReadOnly, KernelRefusalsReadAsAccessDeniedForAUserWithoutRights) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  ScratchDirectory scratch;
  makeRefusals(scratch);
  // Its own directory, which it could delete a read-only file from: the
  // program refuses all the same.
  ASSERT_EQ(chown((scratch / "net").c_str(), 65534, 65534), 0);
  makeFifo(scratch / "locked/pipe.msg");
  fs::create_directory(scratch / "blind");
  makeFifo(scratch / "blind/pipe.msg");
  writeFileBytes(scratch / "blind/1.msg", "seen blind");
  fs::permissions(scratch / "blind", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::create_directory(scratch / "shut");
  writeFileBytes(scratch / "shut/1.msg", "behind a shut door");
  ASSERT_EQ(chown((scratch / "shut").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod((scratch / "shut").c_str(), 0100), 0);

  const std::string problems = runInChild([&]() -> std::string {
    alarm(30);
    if (setgid(65534) != 0 || setuid(65534) != 0) return "cannot become nobody";
    std::string found = checkReadOnlyFile(scratch);
    LinuxFileSystem fileSystem = freshFileSystem();
    FileHandle handle = FileHandle::none;
    found +=
        expectKind("unreadable file",
                   dravolk::testing::openFile(fileSystem, nameIn(scratch, {"SECRET.MSG"}), OpenAccess::read, handle),
                   ErrorKind::accessDenied);
    found += expectKind("delete in locked directory",
                        dravolk::testing::deleteFile(fileSystem, nameIn(scratch, {"LOCKED", "RW.MSG"})),
                        ErrorKind::accessDenied);
    found += expectKind("create in locked directory",
                        dravolk::testing::createFile(fileSystem, nameIn(scratch, {"LOCKED", "DV.$$$"}), handle),
                        ErrorKind::accessDenied);
    found += expectKind(
        "update of writable file",
        dravolk::testing::openFile(fileSystem, nameIn(scratch, {"NET", "RW.MSG"}), OpenAccess::readWrite, handle),
        ErrorKind::none);
    if (handle != FileHandle::none) fileSystem.closeFile(handle);

    // A directory that can be entered but not listed: names are used as
    // spelled, and a FIFO found that way is refused after a harmless open.
    found += expectKind(
        "FIFO in unlisted directory",
        dravolk::testing::openFile(fileSystem, nameIn(scratch, {"BLIND", "pipe.msg"}), OpenAccess::read, handle),
        ErrorKind::accessDenied);
    found += expectKind(
        "file in unlisted directory",
        dravolk::testing::openFile(fileSystem, nameIn(scratch, {"BLIND", "1.msg"}), OpenAccess::read, handle),
        ErrorKind::none);
    if (handle != FileHandle::none) fileSystem.closeFile(handle);
    found += expectKind(
        "missing file in unlisted directory",
        dravolk::testing::openFile(fileSystem, nameIn(scratch, {"BLIND", "2.msg"}), OpenAccess::read, handle),
        ErrorKind::fileNotFound);
    bool present = false;
    dravolk::testing::lookUpFile(fileSystem, nameIn(scratch, {"BLIND", "1.msg"}), present);
    if (!present) found += "file in unlisted directory not looked up; ";
    dravolk::testing::lookUpFile(fileSystem, nameIn(scratch, {"BLIND", "pipe.msg"}), present);
    if (present) found += "FIFO in unlisted directory looked up as a file; ";
    // Its listing is refused: an empty one would pass its files for none.
    std::vector<std::string> names{"stale"};
    found += expectKind("listing unlisted directory",
                        dravolk::testing::findFiles(fileSystem, nameIn(scratch, {"BLIND", "*.MSG"}), names),
                        ErrorKind::accessDenied);
    if (!names.empty()) found += "unlisted directory listed something; ";
    // Its own unlisted directory, shut by its owner during the run: what is
    // in it is not there any more, and the kernel's refusal is no error.
    dravolk::testing::lookUpFile(fileSystem, nameIn(scratch, {"SHUT", "1.msg"}), present);
    if (!present) found += "file in its own unlisted directory not looked up; ";
    if (chmod((scratch / "shut").c_str(), 0) != 0) return found + "cannot shut its directory";
    present = true;
    found += expectKind("look-up in a shut directory",
                        dravolk::testing::lookUpFile(fileSystem, nameIn(scratch, {"SHUT", "1.msg"}), present),
                        ErrorKind::none);
    if (present) found += "file in a shut directory looked up as there; ";
    return found;
  });
  EXPECT_EQ(problems, "");
  EXPECT_TRUE(fs::exists(scratch / "locked/rw.msg"));
}

TEST(LinuxHandles, TooManyOpenFilesMeansNoFreeHandle) {
  ScratchDirectory scratch;
  writeFileBytes(scratch / "1.msg", "one");
  const std::string problems = runInChild([&]() -> std::string {
    LinuxFileSystem fileSystem = freshFileSystem();
    bool present = false;
    dravolk::testing::lookUpFile(fileSystem, nameIn(scratch, {"1.MSG"}),
                                 present);  // the listing is read with handles to spare
    const rlimit few{16, 16};
    if (setrlimit(RLIMIT_NOFILE, &few) != 0) return "setrlimit failed";
    FileHandle handle = FileHandle::none;
    ErrorKind kind = ErrorKind::none;
    for (int opened = 0; opened < 32 && kind == ErrorKind::none; ++opened) {
      kind = dravolk::testing::openFile(fileSystem, nameIn(scratch, {"1.MSG"}), OpenAccess::read, handle);
    }
    std::string found = expectKind("open", kind, ErrorKind::noFreeHandle);
    found += expectKind("create", dravolk::testing::createFile(fileSystem, nameIn(scratch, {"DV.$$$"}), handle),
                        ErrorKind::noFreeHandle);
    LinuxFileSystem unlisted = freshFileSystem();  // its listing needs a handle too
    std::vector<std::string> names;
    found += expectKind("listing", dravolk::testing::findFiles(unlisted, nameIn(scratch, {"*.MSG"}), names),
                        ErrorKind::noFreeHandle);
    return found;
  });
  EXPECT_EQ(problems, "");
}

// A tiny tmpfs mounted on a scratch directory, for a disk that fills up.
class SmallDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    mountPoint_ = scratch_ / "disk";
    fs::create_directory(mountPoint_);
    if (mount("tmpfs", mountPoint_.c_str(), "tmpfs", 0, "size=64k,nr_inodes=8,mode=0755") != 0) {
      GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) umount2(mountPoint_.c_str(), MNT_DETACH);
  }

  ScratchDirectory scratch_;
  fs::path mountPoint_;
  bool mounted_ = false;
};

TEST_F(SmallDisk, ShortWriteIsDiskFullWithTheBytesPut) {
  LinuxFileSystem fileSystem = freshFileSystem();
  FileHandle handle = FileHandle::none;
  ASSERT_EQ(dravolk::testing::createFile(fileSystem, nameIn(scratch_, {"DISK", "DV.$$$"}), handle), ErrorKind::none);
  const std::string big(256 * 1024, 'x');
  std::size_t put = 0;
  EXPECT_EQ(fileSystem.writeAt(handle, 0, big.data(), big.size(), put), ErrorKind::diskFull);
  EXPECT_GT(put, 0u);
  EXPECT_LT(put, big.size());
  EXPECT_EQ(fs::file_size(mountPoint_ / "DV.$$$"), put);
  EXPECT_EQ(fileSystem.writeAt(handle, put, "y", 1, put), ErrorKind::diskFull);
  EXPECT_EQ(put, 0u);
  fileSystem.closeFile(handle);
}

TEST_F(SmallDisk, NoInodeLeftMeansNoDirectoryEntry) {
  LinuxFileSystem fileSystem = freshFileSystem();
  ErrorKind kind = ErrorKind::none;
  for (int n = 0; n < 20 && kind == ErrorKind::none; ++n) {
    FileHandle handle = FileHandle::none;
    kind = dravolk::testing::createFile(fileSystem, nameIn(scratch_, {"DISK", std::to_string(n) + ".MSG"}), handle);
    if (handle != FileHandle::none) fileSystem.closeFile(handle);
  }
  EXPECT_EQ(kind, ErrorKind::noDirectoryEntry);
}

TEST_F(SmallDisk, ReadOnlyMountIsWriteProtected) {
  writeFileBytes(mountPoint_ / "1.msg", "one");
  ASSERT_EQ(mount(nullptr, mountPoint_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
  LinuxFileSystem fileSystem = freshFileSystem();
  FileHandle handle = FileHandle::none;
  EXPECT_EQ(dravolk::testing::openFile(fileSystem, nameIn(scratch_, {"DISK", "1.MSG"}), OpenAccess::readWrite, handle),
            ErrorKind::writeProtected);
  EXPECT_EQ(dravolk::testing::createFile(fileSystem, nameIn(scratch_, {"DISK", "DV.$$$"}), handle),
            ErrorKind::writeProtected);
  EXPECT_EQ(dravolk::testing::deleteFile(fileSystem, nameIn(scratch_, {"DISK", "1.MSG"})), ErrorKind::writeProtected);
  EXPECT_EQ(contentThrough(fileSystem, nameIn(scratch_, {"DISK", "1.MSG"})), "one");
}

// A 32-bit host reads sizes, inode numbers and directory cookies past 32
// bits only with 64-bit file offsets; without them stat fails with
// EOVERFLOW on a message file of 4 GiB or more.
TEST(LinuxLargeFiles, AMessagePastFourGigabytesIsListedReadAndWrittenAtItsStart) {
  ScratchDirectory scratch;
  writeFileBytes(scratch / "net/5.msg", "header");
  ASSERT_EQ(truncate((scratch / "net/5.msg").c_str(), (off_t{1} << 32) + 10), 0) << std::strerror(errno);
  LinuxFileSystem fileSystem = freshFileSystem();
  std::vector<std::string> names;
  EXPECT_EQ(dravolk::testing::findFiles(fileSystem, nameIn(scratch, {"NET", "*.MSG"}), names), ErrorKind::none);
  EXPECT_EQ(names, std::vector<std::string>{"5.msg"});
  EXPECT_EQ(contentThrough(fileSystem, nameIn(scratch, {"NET", "5.MSG"})).substr(0, 6), "header");
  FileHandle handle = FileHandle::none;
  ASSERT_EQ(dravolk::testing::openFile(fileSystem, nameIn(scratch, {"NET", "5.MSG"}), OpenAccess::readWrite, handle),
            ErrorKind::none);
  std::size_t put = 0;
  EXPECT_EQ(fileSystem.writeAt(handle, 0, "HEADER", 6, put), ErrorKind::none);
  fileSystem.closeFile(handle);
  EXPECT_EQ(fs::file_size(scratch / "net/5.msg"), (std::uintmax_t{1} << 32) + 10);
  std::ifstream in(scratch / "net/5.msg", std::ios::binary);
  std::string start(6, '\0');
  in.read(start.data(), 6);
  EXPECT_EQ(start, "HEADER");
}

}  // namespace
}  // namespace dravolk
