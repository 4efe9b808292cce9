// The host services besides the file system: command tail, console,
// process end. One implementation per host under src/platform/<host>/.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace dravolk {

// Called by main before anything else; sets the process up so that console
// output can never end it.
void startHost(int argc, char** argv);

// The text behind the program's name, as one string: main's arguments
// joined on Linux, the raw command line on Windows.
std::string hostCommandTail(int argc, char** argv);

// Writes console bytes at once; errors are ignored.
void hostWriteConsole(std::string_view bytes);
// Text columns of the display, 80 when there is none.
int hostConsoleWidth();

// The console bytes that report a failure which arose while endProgram
// wrote out and closed the files after the trap had reported.
std::string hostLateFailureReport(std::string_view failureName, int failureNumber);

// Ends the process with the exit code.
[[noreturn]] void hostEndProcess(int exitCode);

// The host's real file system, made anew for each run.
//
// What a run keeps, so that a list of thousands of names costs no more
// system calls than the files themselves need, lives in the Run and in the
// file system it holds. Each is filled by the first call that needs it and
// holds for the run; what the program itself makes or deletes is entered at
// once, so the next look-up sees it, but a change made behind the program's
// back is not seen until the next run, which starts from a fresh Run and a
// fresh file system. What each host keeps is stated in its own header
// (linux/linux_file_system.h, windows/windows_file_system.h).
std::unique_ptr<FileSystem> makeHostFileSystem();

}  // namespace dravolk
