// The host services besides the file system: command tail, console,
// process end. One implementation per host under src/platform/<host>/.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace dravolk {

// Called by main before anything else; keeps what the host handed over and
// sets the process up so that console output can never end it.
void startHost(int argc, char** argv);

// The text behind the program's name, as one string.
std::string hostCommandTail();

// Writes console bytes at once; errors are ignored.
void hostWriteConsole(std::string_view bytes);
// Text columns of the display, 80 when there is none.
int hostConsoleWidth();

// The console bytes that report a failure which arose while endProgram
// wrote out and closed the files after the trap had reported.
std::string hostLateFailureReport(std::string_view failureName, int failureNumber);

// Ends the process with the exit code.
[[noreturn]] void hostEndProcess(int exitCode);

// The host's real file system.
FileSystem& hostFileSystem();

}  // namespace dravolk
