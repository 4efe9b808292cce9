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
// fresh file system.
// - The Run keeps the last operation name, completed, and the handle of
//   its directory (control/name_check.cpp): the next name that differs in
//   its last part alone is neither completed nor resolved again.
// - Linux (linux/linux_file_system.h), in the file system object, behind
//   the directory handle:
//   - each drive's answer and the working directory, asked once; the
//     working directory is used through its own handle (".");
//   - the directory index (linux_directory_index.h): every directory the
//     run enters, read once and kept by device and inode; a handle is an
//     index's place among them;
//   - the last entry looked up, by handle and last part, so that a list
//     entry looked up and then opened or deleted is found once;
//   - a few directory descriptors, the least recently used one closed for
//     another and opened again from its parent by name;
//   - the trust verdicts, by device and inode (linux_trusted_path.h);
//   - whether this process may write past the file modes, and whether the
//     kernel guards hard links, each asked once.
// - Windows (windows/windows_file_system.h): each drive's answer, asked
//   once, and each folder resolved, by its path; every name goes to the
//   system as it is.
std::unique_ptr<FileSystem> makeHostFileSystem();

}  // namespace dravolk
