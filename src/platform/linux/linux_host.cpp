// The Linux host besides its file system: the command tail, the console
// (write, waiting for one that does not read, width), the process end, and
// the file system of each run.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/host.h"
#include "platform/linux/linux_file_system.h"

namespace dravolk {

namespace {

// Waits, as long as it takes, until standard output that was set not to
// block can take bytes again; false when it cannot be waited for.
bool waitUntilConsoleTakesBytes() {
  pollfd console{STDOUT_FILENO, POLLOUT, 0};
  for (;;) {
    if (poll(&console, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

// The columns of the terminal behind a descriptor, 0 when it is none.
int terminalColumns(int descriptor) {
  winsize size{};
  if (ioctl(descriptor, TIOCGWINSZ, &size) == 0) return size.ws_col;
  return 0;
}

}  // namespace

void startHost(int, char**) {
  // A closed pipe on standard output must not end the run: the write fails
  // with EPIPE instead, which the console ignores.
  signal(SIGPIPE, SIG_IGN);
  // A file-size limit is a full disk: the write comes back short, or fails
  // with EFBIG, instead of ending the process.
  signal(SIGXFSZ, SIG_IGN);
}

std::string hostCommandTail(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  return tail;
}

void hostWriteConsole(std::string_view bytes) {
  // Blocks as long as the console does not read (a paused terminal, a
  // slow pipe): the trap's lines must reach the user whenever they look.
  while (!bytes.empty()) {
    const ssize_t written = write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitUntilConsoleTakesBytes()) return;
    } else {
      return;  // a closed pipe, a full disk, no console at all: the bytes are lost
    }
  }
}

int hostConsoleWidth() {
  // The display's width, also when standard output is redirected: asked of
  // the terminal that standard output, error or input is, else of the
  // process's controlling terminal.
  for (const int descriptor : {STDOUT_FILENO, STDERR_FILENO, STDIN_FILENO}) {
    if (const int columns = terminalColumns(descriptor); columns > 0) return columns;
  }
  const int terminal = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (terminal >= 0) {
    const int columns = terminalColumns(terminal);
    close(terminal);
    if (columns > 0) return columns;
  }
  return 80;
}

void hostEndProcess(int exitCode) { _exit(exitCode); }

std::unique_ptr<FileSystem> makeHostFileSystem() {
  const char* drives = std::getenv("DRAVOLK_DRIVES");
  return std::make_unique<LinuxFileSystem>(parseDriveRoots(drives != nullptr ? drives : ""));
}

}  // namespace dravolk
