// The Windows host besides its file system: command tail, console, process end.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/host.h"
#include "platform/windows/windows_file_system.h"
#include "platform/windows/windows_rules.h"

namespace dravolk {

void startHost(int, char**) {
  // The system must never ask the user to retry or abort on a drive
  // without a disk: the error comes back to the program instead.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

std::string hostCommandTail(int, char**) {
  // The raw line, so that blanks and tabs reach the split as typed.
  const char* line = GetCommandLineA();
  return std::string(windows_host::commandTailOf(line != nullptr ? line : ""));
}

void hostWriteConsole(std::string_view bytes) {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) return;
  while (!bytes.empty()) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    DWORD written = 0;
    if (WriteFile(output, bytes.data(), piece, &written, nullptr) == 0 || written == 0) return;
    bytes.remove_prefix(written);
  }
}

namespace {

// The visible columns of a console screen behind a handle, 0 when it is none.
int consoleColumns(HANDLE handle) {
  CONSOLE_SCREEN_BUFFER_INFO screen;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || GetConsoleScreenBufferInfo(handle, &screen) == 0) {
    return 0;
  }
  return std::max(0, screen.srWindow.Right - screen.srWindow.Left + 1);
}

}  // namespace

int hostConsoleWidth() {
  // The display's width, also when standard output is redirected: asked of
  // standard output or error, else of the process's own console.
  for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    if (const int columns = consoleColumns(GetStdHandle(which)); columns > 0) return columns;
  }
  HANDLE console = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (console != INVALID_HANDLE_VALUE) {
    const int columns = consoleColumns(console);
    CloseHandle(console);
    if (columns > 0) return columns;
  }
  return 80;
}

void hostEndProcess(int exitCode) { ExitProcess(static_cast<UINT>(exitCode)); }

std::unique_ptr<FileSystem> makeHostFileSystem() { return std::make_unique<WindowsFileSystem>(); }

}  // namespace dravolk
