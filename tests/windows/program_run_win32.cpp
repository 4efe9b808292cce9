// The Win32 half of tests/support/program_run.h: a temporary directory and
// a run of dravolk.exe as a child process with its standard output caught.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#include "support/program_run.h"
#include "windows/windows_run.h"

namespace dravolk::testing {

TempDir::TempDir() {
  char base[MAX_PATH + 1];
  const DWORD length = GetTempPathA(sizeof base, base);
  if (length == 0 || length > MAX_PATH) throw std::runtime_error("GetTempPathA failed");
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = std::string(base) + "dravolk-test-" + std::to_string(random());
    if (CreateDirectoryA(candidate.c_str(), nullptr) != 0) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no temporary directory could be made");
}

namespace {

// The current environment with `changes` put in, as CreateProcess takes it.
std::string environmentBlock(const std::map<std::string, std::string>& changes) {
  std::string block;
  char* strings = GetEnvironmentStringsA();
  for (const char* entry = strings; entry != nullptr && *entry != '\0'; entry += std::strlen(entry) + 1) {
    const std::string_view text = entry;
    const std::size_t equals = text.find('=', 1);  // "=C:=C:\..." names a drive's directory
    const std::string name(text.substr(0, equals));
    if (changes.count(name) == 0) block.append(text).push_back('\0');
  }
  FreeEnvironmentStringsA(strings);
  for (const auto& [name, value] : changes) block.append(name + "=" + value).push_back('\0');
  block.push_back('\0');
  return block;
}

std::string programPath() {
  const char* program = std::getenv("DRAVOLK_TEST_PROGRAM");
  // The build passes a host path; under Wine it is found on the current drive.
  return std::filesystem::path(program && *program ? program : DRAVOLK_BINARY).make_preferred().string();
}

}  // namespace

RunResult runDravolkWithTail(const std::string& tail, const std::filesystem::path& directory,
                             const std::map<std::string, std::string>& environment, StandardOutput output) {
  const std::string program = programPath();
  std::string commandLine = "\"" + program + "\"" + tail;

  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (CreatePipe(&readEnd, &writeEnd, &inherited, 0) == 0) throw std::runtime_error("CreatePipe failed");
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0, nullptr);

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  switch (output) {
    case StandardOutput::caught:
      startup.hStdOutput = writeEnd;
      break;
    case StandardOutput::readerGone:
      CloseHandle(readEnd);
      readEnd = nullptr;
      startup.hStdOutput = writeEnd;
      break;
    case StandardOutput::none:
      startup.hStdOutput = nullptr;
      break;
  }
  std::string block = environmentBlock(environment);
  const std::string where = directory.string();
  PROCESS_INFORMATION process{};
  // Wine on a busy machine now and then fails to bring a new process up
  // (ERROR_INTERNAL_ERROR); nothing of the program has run then.
  BOOL started = FALSE;
  for (int attempt = 1; attempt <= 5 && started == 0; ++attempt) {
    started = CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, block.data(),
                             where.c_str(), &startup, &process);
    if (started == 0 && GetLastError() != ERROR_INTERNAL_ERROR) break;
    if (started == 0) Sleep(200 * attempt);
  }
  CloseHandle(writeEnd);
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  if (started == 0) {
    if (readEnd != nullptr) CloseHandle(readEnd);
    throw std::runtime_error("cannot start " + program);
  }
  RunResult result;
  if (readEnd != nullptr) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0) result.output.append(buffer, got);
    CloseHandle(readEnd);
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  result.exitCode = static_cast<int>(exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return result;
}

RunResult runDravolk(const std::vector<std::string>& arguments, const std::filesystem::path& directory,
                     const std::map<std::string, std::string>& environment) {
  // The words joined by single blanks: the tail the Linux build rebuilds
  // from its arguments, so that the same cases mean the same on both.
  std::string tail;
  for (const std::string& word : arguments) tail += " " + word;
  return runDravolkWithTail(tail, directory, environment, StandardOutput::caught);
}

}  // namespace dravolk::testing
