// Starts a program with the arguments it was given joined by single blanks
// as the raw command line behind the program's name, and ends with the
// program's exit code. The end-to-end tests written against the Linux build
// run dravolk.exe through it, so that both builds see the same command tail.
//
//   joined_tail_launch PROGRAM.exe [ARGUMENT ...]
//
// When DRAVOLK_LAUNCH_MARKER names a file, it is made first: wine-run.sh
// tells by it whether Wine started this program at all.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// The arguments must reach the program as they were given, "*.msg" too.
extern "C" {
int _dowildcard = 0;
}

int main(int argc, char** argv) {
  if (argc < 2) return 125;
  if (const char* marker = std::getenv("DRAVOLK_LAUNCH_MARKER"); marker != nullptr && *marker != '\0') {
    HANDLE made = CreateFileA(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (made != INVALID_HANDLE_VALUE) CloseHandle(made);
  }
  std::string commandLine = std::string("\"") + argv[1] + "\"";
  for (int i = 2; i < argc; ++i) {
    commandLine += ' ';
    commandLine += argv[i];
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  // Wine on a busy machine now and then fails to bring a new process up
  // (ERROR_INTERNAL_ERROR); nothing of the program has run then.
  for (int attempt = 1;; ++attempt) {
    if (CreateProcessA(argv[1], commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &process) != 0) {
      break;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_INTERNAL_ERROR || attempt == 5) {
      std::fprintf(stderr, "joined_tail_launch: cannot start %s: error %lu\n", argv[1], error);
      return 126;
    }
    Sleep(200 * attempt);
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 125;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(exitCode);
}
