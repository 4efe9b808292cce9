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
//
// What a run keeps, so that a list of thousands of names costs no more
// system calls than the files themselves need. Each is filled by the first
// call that needs it and holds for the run; what the program itself makes
// or deletes is entered at once, so the next look-up sees it, but a change
// made behind the program's back is not seen until the next run.
// - The kept name check (control/name_check.h, checkOperationName): the
//   last file operation's name, completed; the next name completes only its
//   last part when it shares the rest, and a name checked right after
//   itself (a list entry looked up, then opened or deleted) not at all. Its
//   drive is asked every time. Each name it hands out carries two stamps
//   (DosName in dos_rules.h): one for the directory part, kept while only
//   the last part changes, and one for the whole name, kept while the same
//   name comes again; a stamp is never issued twice in a process. A last
//   part the check saw to hold no wildcard is not searched for one again.
//   Emptied by
//   forgetOperationName: a new run, or another file system in use.
// - Linux (linux/linux_file_system.h), per run:
//   - each drive's answer and the working directory, asked once;
//   - the directory index: every directory the run enters, read once and
//     kept by device and inode, so that two names of one directory share
//     it; each spelling of one name there is left out but the one a
//     look-up picks. A file the program creates is added, one it deletes
//     marked gone;
//   - the last directory resolved and the last entry looked up in it, so
//     that the next name in the same directory walks no path and searches
//     nothing: a name with the last one's directory stamp is in the last
//     directory without comparing its parts, and one with the last name
//     stamp is resolved as before; the last entry is forgotten whenever an
//     entry is added or deleted;
//   - a few directory handles (LinuxFileSystem::keptDirectoryHandles), the
//     least recently used one closed for another; one closed is opened
//     again by its path and must still be the same directory;
//   - whether this process may write past the file modes, asked once.
//   LinuxFileSystem::forgetDirectories empties all of it, for a new run in
//   the same process.
// - Windows (windows/windows_file_system.h): each drive's answer, asked
//   once; every name goes to the system as it is.
FileSystem& hostFileSystem();

}  // namespace dravolk
