#include "control/run_context.h"

#include <utility>

#include "control/name_check.h"
#include "control/run_state.h"
#include "platform/host.h"

namespace dravolk {

FileSystem* activeFileSystemPointer = nullptr;

namespace {
ConsoleWriter chosenConsoleWriter;
int chosenConsoleWidth = 0;
int hostWidth = 0;
ProcessEnd chosenProcessEnd = nullptr;
}  // namespace

FileSystem& chooseHostFileSystem() {
  activeFileSystemPointer = &hostFileSystem();
  return *activeFileSystemPointer;
}
void useFileSystem(FileSystem* fileSystem) {
  activeFileSystemPointer = fileSystem;
  forgetOperationName();
}

void writeConsoleBytes(std::string_view bytes) {
  if (chosenConsoleWriter) {
    chosenConsoleWriter(bytes);
  } else {
    hostWriteConsole(bytes);
  }
}
void useConsoleWriter(ConsoleWriter writer) { chosenConsoleWriter = std::move(writer); }

int consoleWidth() {
  if (chosenConsoleWidth > 0) return chosenConsoleWidth;
  if (hostWidth == 0) hostWidth = hostConsoleWidth();
  return hostWidth;
}
void useConsoleWidth(int columns) { chosenConsoleWidth = columns; }

void endProcess(int exitCode) {
  if (chosenProcessEnd) chosenProcessEnd(exitCode);
  hostEndProcess(exitCode);
}
void useProcessEnd(ProcessEnd end) { chosenProcessEnd = end; }

void resetRunState() {
  resetConsoleColumn();
  resetOpenFiles();
  resetListing();
  resetTrap();
}

}  // namespace dravolk
