#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/host.h"
#include "platform/linux/linux_file_system.h"

namespace dravolk {

namespace {

int savedArgumentCount = 0;
char** savedArguments = nullptr;

// How long a console that takes no bytes is waited for before the rest of
// the output is dropped; a run must end even when nobody reads it.
constexpr int consoleStallMilliseconds = 2000;
// Once it stalled that long, the console is not waited for again.
bool consoleStalled = false;
// A pipe that polls writable takes this much without blocking.
constexpr std::size_t consoleChunk = PIPE_BUF;

// Whether standard output can take bytes now. A closed or broken one counts
// as ready: the write then fails at once and the output is dropped.
bool consoleTakesBytes() {
  pollfd console{STDOUT_FILENO, POLLOUT, 0};
  int ready;
  do {
    ready = poll(&console, 1, consoleStalled ? 0 : consoleStallMilliseconds);
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) consoleStalled = true;
  return ready > 0;
}

}  // namespace

void startHost(int argc, char** argv) {
  savedArgumentCount = argc;
  savedArguments = argv;
  // A closed pipe on standard output must not end the run: the write fails
  // with EPIPE instead, which the console ignores.
  signal(SIGPIPE, SIG_IGN);
}

std::string hostCommandTail() {
  std::string tail;
  for (int i = 1; i < savedArgumentCount; ++i) {
    if (i > 1) tail += ' ';
    tail += savedArguments[i];
  }
  return tail;
}

void hostWriteConsole(std::string_view bytes) {
  while (!bytes.empty() && consoleTakesBytes()) {
    const ssize_t written = write(STDOUT_FILENO, bytes.data(), std::min(bytes.size(), consoleChunk));
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
      return;  // a closed pipe, a full disk, no console at all: output is dropped
    }
  }
}

int hostConsoleWidth() {
  winsize size{};
  if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return 80;
}

void hostEndProcess(int exitCode) { _exit(exitCode); }

namespace {

LinuxFileSystem* madeFileSystem = nullptr;

// Apart from hostFileSystem, which every file operation calls: its own
// frame stays as small as a pointer test.
[[gnu::noinline]] LinuxFileSystem& makeHostFileSystem() {
  static LinuxFileSystem fileSystem{[] {
    const char* drives = std::getenv("DRAVOLK_DRIVES");
    return parseDriveRoots(drives != nullptr ? drives : "");
  }()};
  madeFileSystem = &fileSystem;
  return fileSystem;
}

}  // namespace

FileSystem& hostFileSystem() { return madeFileSystem != nullptr ? *madeFileSystem : makeHostFileSystem(); }

}  // namespace dravolk
