// The steps' processes on Windows: each in a Job Object of its own that
// kills what it holds when its handle closes, so that a killed cycle or a
// closed console window takes its steps with it, and so does the end of a
// step for what it left running. The step is made suspended, put in its
// job, then let run; it is a process group of its own, so that the time
// limit or a stop sends it Ctrl+Break (as TERM) and ends the job 10 s later
// (as KILL). Only its standard handles are inheritable: the cycle's own
// handles (the lock above all) are made without inheritance.
#include "platform/process_runner.h"

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>

namespace dravolk {

namespace {

constexpr DWORD killGraceMilliseconds = 10000;
// The status of a step ended by the job, as a KILL would show on Linux.
constexpr UINT killedStatus = 128 + 9;

// The console's stop, for the main thread; set by the handler's thread.
std::atomic<int> stopAsked{0};
HANDLE stopEvent = nullptr;

// The one step that runs (the cycle runs one at a time): what the handler
// and the wait need of it.
struct RunningStep {
  DWORD pid = 0;
  HANDLE process = nullptr;
  HANDLE job = nullptr;
  HANDLE thread = nullptr;  // its first thread, until it is let run
  int startStatus = 126;  // a step that could not be started
};
RunningStep running;

int signalOfEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      return 2;  // SIGINT
    case CTRL_CLOSE_EVENT:
      return 1;  // SIGHUP: the window is gone
    default:
      return 15;  // SIGTERM: Ctrl+Break, log-off, shut-down
  }
}

BOOL WINAPI onConsoleEvent(DWORD event) {
  int none = 0;
  stopAsked.compare_exchange_strong(none, signalOfEvent(event));
  if (stopEvent != nullptr) SetEvent(stopEvent);
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    // The process ends when this returns: the main thread records the stop
    // and ends the process first, within the time the system allows.
    Sleep(killGraceMilliseconds);
  }
  return TRUE;
}

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), result.data(), length);
  return result;
}

// One word as the C runtime's argument split reads it back.
void appendQuoted(std::wstring& line, const std::wstring& word) {
  if (!line.empty()) line += L' ';
  if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += word;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : word) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
    else line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

std::uint64_t creationTimeOf(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (GetProcessTimes(process, &created, &exited, &kernel, &user) == 0) return 0;
  return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

HANDLE inheritable(HANDLE handle) {
  HANDLE copy = nullptr;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  if (DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS) == 0) {
    return nullptr;
  }
  return copy;
}

void letRun() {
  if (running.thread == nullptr) return;
  ResumeThread(running.thread);
  CloseHandle(running.thread);
  running.thread = nullptr;
}

void forgetStep() {
  letRun();
  // Closing the job ends whatever the step left in it.
  if (running.job != nullptr) CloseHandle(running.job);
  if (running.process != nullptr) CloseHandle(running.process);
  running = RunningStep{};
}

}  // namespace

std::string signalName(int number) {
  switch (number) {
    case 1:
      return "SIGHUP";
    case 2:
      return "SIGINT";
    case 9:
      return "SIGKILL";
    case 15:
      return "SIGTERM";
    default:
      return std::to_string(number);
  }
}

void prepareCycleProcess() {
  // A step that crashes must end, not wait for someone to close a dialog;
  // the steps inherit the mode.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

bool detachFromCaller() {
  wchar_t program[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH * 4);
  if (length == 0 || length >= MAX_PATH * 4) return false;
  // The same program without the option; it inherits the environment and
  // so the settings file.
  std::wstring line;
  appendQuoted(line, std::wstring(program, length));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const DWORD apart = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  // Out of the caller's job where that job allows it, so that the caller's
  // end does not take the cycle with it.
  BOOL made = CreateProcessW(program, line.data(), nullptr, nullptr, FALSE, apart | CREATE_BREAKAWAY_FROM_JOB, nullptr,
                             nullptr, &startup, &process);
  if (made == 0) {
    made = CreateProcessW(program, line.data(), nullptr, nullptr, FALSE, apart, nullptr, nullptr, &startup, &process);
  }
  if (made == 0) return false;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  std::exit(0);
}

void prepareStepSignals() {
  if (stopEvent == nullptr) stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

int pendingStopSignal() { return stopAsked.exchange(0); }

StartedStep startStep(const StepCommand& command) {
  StartedStep started;
  forgetStep();
  if (command.words.empty()) return started;
  std::wstring line;
  appendQuoted(line, wide(command.words.front()));
  for (std::size_t at = 1; at < command.words.size(); ++at) {
    if (command.joinedTail) {
      line += L' ';
      line += wide(command.words[at]);
    } else {
      appendQuoted(line, wide(command.words[at]));
    }
  }

  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return started;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  if (SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) == 0) {
    CloseHandle(job);
    return started;
  }

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  HANDLE output = command.output >= 0 ? inheritable(reinterpret_cast<HANDLE>(_get_osfhandle(command.output))) : nullptr;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input == INVALID_HANDLE_VALUE ? nullptr : input;
  startup.hStdOutput = output;
  startup.hStdError = output;
  PROCESS_INFORMATION process{};
  const BOOL made = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                   CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &process);
  const DWORD error = made == 0 ? GetLastError() : 0;
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  if (output != nullptr) CloseHandle(output);
  if (made == 0) {
    CloseHandle(job);
    running.startStatus = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_BAD_PATHNAME
                              ? 127
                              : 126;
    return started;
  }
  // A step outside its job could outlive the cycle: it is not let run.
  if (AssignProcessToJobObject(job, process.hProcess) == 0) {
    TerminateProcess(process.hProcess, 126);
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(job);
    running.startStatus = 126;
    return started;
  }
  running.pid = process.dwProcessId;
  running.process = process.hProcess;
  running.job = job;
  running.thread = process.hThread;
  started.group = static_cast<long>(process.dwProcessId);
  started.leaderStart = creationTimeOf(process.hProcess);
  // Its job ends it with the cycle, so it may run before the cycle has
  // recorded it; letStepRun, where the cycle calls it, finds it running.
  letRun();
  return started;
}

// For a cycle that records the step before it lets it run.
void letStepRun(StartedStep&) { letRun(); }

StepEnd waitForStep(const StartedStep& step, long timeoutSeconds) {
  letRun();
  StepEnd end;
  if (step.group <= 0 || running.process == nullptr || running.pid != static_cast<DWORD>(step.group)) {
    end.status = running.startStatus;
    forgetStep();
    return end;
  }
  const ULONGLONG never = ~0ULL;
  const ULONGLONG started = GetTickCount64();
  ULONGLONG limit = timeoutSeconds > 0 ? started + static_cast<ULONGLONG>(timeoutSeconds) * 1000 : never;
  ULONGLONG killAt = never;
  bool ending = false;
  auto endStep = [&]() {
    if (ending) return;
    ending = true;
    // Ctrl+Break reaches a step that shares the cycle's console; without
    // one there is nothing to ask, and the job ends it at once.
    if (GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, running.pid) != 0) {
      killAt = GetTickCount64() + killGraceMilliseconds;
    } else {
      killAt = GetTickCount64();
    }
  };
  int stopSignal = stopAsked.exchange(0);
  if (stopSignal != 0) endStep();
  HANDLE waited[] = {running.process, stopEvent};
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    if (now >= killAt) {
      TerminateJobObject(running.job, killedStatus);
      killAt = never;
    } else if (now >= limit && !ending) {
      end.timedOut = true;
      endStep();
      continue;
    }
    const ULONGLONG next = std::min(ending ? killAt : limit, killAt);
    const DWORD wait = next == never ? INFINITE : static_cast<DWORD>(next > now ? std::min<ULONGLONG>(next - now, 0x7fffffff) : 0);
    const DWORD got = WaitForMultipleObjects(stopEvent != nullptr ? 2 : 1, waited, FALSE, wait);
    if (got == WAIT_OBJECT_0) break;
    if (got == WAIT_OBJECT_0 + 1) {
      ResetEvent(stopEvent);
      const int asked = stopAsked.exchange(0);
      if (stopSignal == 0) stopSignal = asked;
      if (stopSignal != 0) endStep();
    } else if (got == WAIT_FAILED) {
      Sleep(50);
    }
  }
  DWORD status = 0;
  GetExitCodeProcess(running.process, &status);
  end.status = static_cast<int>(status);
  end.stopSignal = stopSignal;
  // What the step left in its job goes with it.
  forgetStep();
  return end;
}

std::uint64_t processStartTime(long pid) {
  if (pid <= 0) return 0;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return 0;
  const std::uint64_t created = creationTimeOf(process);
  CloseHandle(process);
  return created;
}

bool endLeftOverGroup(long group, std::uint64_t leaderStart) {
  // A killed cycle's job took its steps; a leader still there with the
  // recorded start time is ended all the same.
  if (group <= 0 || leaderStart == 0) return false;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                               static_cast<DWORD>(group));
  if (process == nullptr) return false;
  bool ended = false;
  if (creationTimeOf(process) == leaderStart && WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
    ended = TerminateProcess(process, killedStatus) != 0;
    WaitForSingleObject(process, killGraceMilliseconds);
  }
  CloseHandle(process);
  return ended;
}

long long bootTime() {
  const long long now = static_cast<long long>(std::time(nullptr));
  return now - static_cast<long long>(GetTickCount64() / 1000);
}

}  // namespace dravolk
