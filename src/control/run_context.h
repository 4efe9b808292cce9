// What one run works against: the file system, the console writer and the
// way the process ends. The host's own by default; tests put their own in.
#pragma once

#include <functional>
#include <string_view>

#include "platform/file_system.h"

namespace dravolk {

// Asked several times for every message: read in place, the host's file
// system made on the first call.
extern FileSystem* activeFileSystemPointer;
FileSystem& chooseHostFileSystem();
inline FileSystem& activeFileSystem() {
  return activeFileSystemPointer != nullptr ? *activeFileSystemPointer : chooseHostFileSystem();
}
void useFileSystem(FileSystem* fileSystem);  // nullptr: the host's again

using ConsoleWriter = std::function<void(std::string_view)>;
void writeConsoleBytes(std::string_view bytes);
void useConsoleWriter(ConsoleWriter writer);  // empty: the host's again

// The width the wrap rule uses; taken from the host once per run.
int consoleWidth();
void useConsoleWidth(int columns);  // 0: the host's again

// `end` must not return (a test's throws).
using ProcessEnd = void (*)(int exitCode);
[[noreturn]] void endProcess(int exitCode);
void useProcessEnd(ProcessEnd end);  // nullptr: the host's again

// Starts a fresh run in the same process: console column 0, no open files,
// the trap unused. For tests that run several passes in one process.
void resetRunState();

}  // namespace dravolk
