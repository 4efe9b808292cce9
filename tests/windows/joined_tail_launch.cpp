// Starts a program with the arguments it was given joined by single blanks
// as the raw command line behind the program's name, and ends with the
// program's exit code. The end-to-end tests written against the Linux build
// run dravolk.exe through it, so that both builds see the same command tail.
//
//   joined_tail_launch PROGRAM.exe [ARGUMENT ...]
#include <windows.h>

#include <string>

// The arguments must reach the program as they were given, "*.msg" too.
extern "C" int _dowildcard = 0;

int main(int argc, char** argv) {
  if (argc < 2) return 125;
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
  if (CreateProcessA(argv[1], commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                     &process) == 0) {
    return 126;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 125;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(exitCode);
}
