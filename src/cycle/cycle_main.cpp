// dravolk-cycle: one robot cycle over the netmail directory, as cron, the
// systemd timer or binkd's exec hook starts it: toss the incoming mail, clear
// the tosser's Sent mark on mail for this node, list the robot's messages
// with Dravolk Init, run the robot once per configuration with a Dravolk
// Tweek between its runs, end the cycle with Dravolk R (or K), and scan the
// robot's replies out.
//
// A step that does not end as planned stops the cycle before the final
// pass; the step is recorded in WORK_DIR, and the next start goes on from
// there with the same DV.$$$. One cycle at a time: a start while one runs
// leaves a note and returns (3), and the running cycle runs once more at its
// end. Nothing another local user can change is trusted. The steps and
// their order are the table of cycle_state.h; the settings are read by
// cycle_settings.h; the host pieces are under platform/.
//
// Exit statuses: 0 done or nothing to do; 1 a step stopped the cycle
// (recorded); 2 a setting or a path is refused, nothing ran; 3 handed over
// to the running cycle; 4 held after RESUME_ATTEMPTS failed attempts; 75 the
// lock was held past LOCK_WAIT by something that is not a running cycle.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cycle/cycle_failure.h"
#include "cycle/cycle_settings.h"
#include "cycle/cycle_state.h"
#include "platform/cycle_lock.h"
#include "platform/path_trust.h"
#include "platform/process_runner.h"
#include "platform/system_log.h"

extern char** environ;

namespace dravolk::cycle {
namespace {

constexpr const char* programName = "dravolk-cycle";
constexpr const char* lockName = "dravolk-cycle.lock";
constexpr const char* stateName = "dravolk-cycle.state";
constexpr const char* stateNewName = "dravolk-cycle.state.new";
constexpr const char* noteName = "dravolk-cycle.again";
constexpr const char* outputName = "dravolk-cycle.out";
constexpr const char* listName = "DV.$$$";

const char* const usageText =
    "usage: dravolk-cycle [--clear | --detach | --status | --check | --help]\n"
    "  (no option)  run one cycle: toss, Init, the robot per configuration, K or R, scan\n"
    "  --clear      allow a held cycle to try its step again (after the cause is mended)\n"
    "  --detach     start the cycle in the background and return at once (binkd's hook)\n"
    "  --status     what the cycle is doing: idle, running, stopped (1) or held (4)\n"
    "  --check      check the settings, paths and programs as a start would; change nothing\n"
    "  --help       this text\n"
    "Settings: /etc/dravolk/cycle.conf, or the file in DRAVOLK_CYCLE_CONF; the\n"
    "environment wins over the file. See man dravolk-cycle.\n";

enum class Mode { cycle, clear, status, check };

// The one record of a start, made in main and handed down.
struct CycleRun {
  Mode mode = Mode::cycle;
  Settings settings;
  uid_t runner = 0;
  std::string runnerName;
  int work = -1;             // WORK_DIR, judged, the working directory too
  std::string workPhysical;  // where it really is
  int netmail = -1;          // NETMAIL_DIR, judged
  int log = -1;              // the log's descriptor, once open
  bool syslog = false;       // a copy of each line to the system log
  int lock = -1;
  std::optional<StateRecord> state;
  Position current;          // the step that runs, or none
  bool finalPassDone = false;
  std::string summary;
  long highestBeforeRenumbering = 0;
  bool lockTaken = false;    // only the holder may remove the files of a running cycle
  long cycleSince = 0;       // when the cycle that runs began
  // The counts of the cycle, logged at its end when the robot ran (-1: not known).
  struct Counts {
    long tossed = -1;
    long released = -1;
    long listed = -1;
    std::vector<std::pair<int, long>> handled;
    long finalPass = -1;
  } counts;
  bool quiet = false;        // --check and --status: a refusal is an answer, not news
};

std::string workPath(const CycleRun& run, const char* name) { return run.settings.workDir + "/" + name; }

void writeAll(int handle, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = write(handle, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    done += static_cast<std::size_t>(wrote);
  }
}

bool writeAllOrFail(int handle, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = write(handle, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

void toStandardError(const std::string& line) { writeAll(2, std::string(programName) + ": " + line + "\n"); }

// One time-stamped line to the log (and to the system log with SYSLOG=yes).
// False when the log cannot be written.
bool say(CycleRun& run, const std::string& line) {
  if (run.syslog) writeSystemLog(line, false);
  if (run.log < 0) return false;
  char stamp[64];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &local);
  return writeAllOrFail(run.log, std::string(stamp) + " " + programName + "[" + std::to_string(getpid()) + "]: " +
                                     line + "\n");
}

// A refusal reaches the log, or the system log where the log is not open.
[[noreturn]] void refuseRun(CycleRun& run, const std::string& text, int status = exitStatus::refused) {
  if (run.quiet) throw CycleFailure{status, text, false};
  toStandardError(text);
  if (run.log >= 0) {
    say(run, "refused: " + text);
  } else {
    writeSystemLog("refused: " + text, true);
  }
  throw CycleFailure{status, text, true};
}

std::string runnerAdvice(const CycleRun& run, uid_t owner) {
  if (run.runner != 0) return {};
  const passwd* entry = getpwuid(owner);
  return entry != nullptr ? std::string(" (as its owner: runuser -u ") + entry->pw_name + " -- dravolk-cycle)" : "";
}

std::string readWhole(int handle) {
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t got = read(handle, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

std::string currentDirectory() {
  char here[4096];
  return getcwd(here, sizeof here) != nullptr ? here : "/";
}

// --- The settings -------------------------------------------------------------

Settings readSettings(CycleRun& run) {
  const char* named = std::getenv("DRAVOLK_CYCLE_CONF");
  const std::string conf = named != nullptr ? named : "/etc/dravolk/cycle.conf";
  std::vector<std::pair<std::string, RawSetting>> lines;
  struct stat status {};
  if (!conf.empty() && (named != nullptr || lstat(conf.c_str(), &status) == 0)) {
    const auto [directory, name] = splitPath(conf);
    const JudgedDirectory judged = openJudgedDirectory(directory, currentDirectory());
    if (judged.handle < 0) refuseRun(run, "the settings file " + conf + " is refused: " + judged.refusal);
    const OpenedFile file = openJudgedFile(judged.handle, name, FileUse::read, true, true);
    close(judged.handle);
    switch (file.verdict) {
      case FileVerdict::opened:
        break;
      case FileVerdict::symbolicLink:
        refuseRun(run, "the settings file " + conf + " is a symbolic link");
      case FileVerdict::missing:
      case FileVerdict::notRegular:
        refuseRun(run, "the settings file " + conf + " is missing or not a regular file");
      case FileVerdict::foreignOwner:
        refuseRun(run, "the settings file " + conf + " belongs to uid " + std::to_string(file.owner) +
                           ", neither root nor the runner");
      case FileVerdict::writableByOthers: {
        char mode[16];
        std::snprintf(mode, sizeof mode, "%o", file.mode & 07777);
        refuseRun(run, "the settings file " + conf + " is writable by group or others (mode " + mode + ")");
      }
      case FileVerdict::cannotOpen:
        refuseRun(run, "the settings file " + conf + " cannot be read");
    }
    const std::string text = readWhole(file.handle);
    close(file.handle);
    try {
      lines = parseSettingsText(text, conf);
    } catch (const CycleFailure& failure) {
      refuseRun(run, failure.text, failure.status);
    }
  }
  try {
    return resolveSettings(lines, [](const char* name) -> std::optional<std::string> {
      const char* value = std::getenv(name);
      if (value == nullptr) return std::nullopt;
      return std::string(value);
    });
  } catch (const CycleFailure& failure) {
    refuseRun(run, failure.text, failure.status);
  }
}

// --- The paths ---------------------------------------------------------------

// A file of the cycle's own in WORK_DIR: absent, or a regular file of the runner's.
void checkOwnFile(CycleRun& run, const char* name, const std::string& what, const std::string& shown) {
  struct stat status {};
  if (fstatat(run.work, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (S_ISLNK(status.st_mode)) refuseRun(run, what + " " + shown + " is a symbolic link");
  if (!S_ISREG(status.st_mode)) refuseRun(run, what + " " + shown + " is not a regular file");
  if (status.st_uid != run.runner) {
    refuseRun(run, what + " " + shown + " belongs to uid " + std::to_string(status.st_uid) + ", not to the runner (uid " +
                       std::to_string(run.runner) + ")");
  }
}

void openWorkAndNetmail(CycleRun& run) {
  const Settings& settings = run.settings;
  if (!settings.workDir.starts_with('/')) refuseRun(run, "WORK_DIR is an absolute path, not '" + settings.workDir + "'");
  JudgedDirectory work = openJudgedDirectory(settings.workDir, "/");
  if (work.handle < 0) refuseRun(run, "WORK_DIR is refused: " + work.refusal);
  struct stat status {};
  if (fstat(work.handle, &status) != 0) refuseRun(run, "WORK_DIR " + settings.workDir + " cannot be read");
  // One runner per node: a cycle as another user (root above all) would
  // leave files that the owner's next cycles cannot use.
  if (status.st_uid != run.runner) {
    refuseRun(run, "WORK_DIR " + settings.workDir + " belongs to uid " + std::to_string(status.st_uid) +
                       "; only its owner runs the cycle, not uid " + std::to_string(run.runner) + " (" +
                       run.runnerName + ")" + runnerAdvice(run, status.st_uid));
  }
  if (fchdir(work.handle) != 0) refuseRun(run, "cannot work in WORK_DIR '" + settings.workDir + "'");
  run.work = work.handle;
  run.workPhysical = work.physicalPath;
  const std::string& netmail = settings.netmailDir;
  if (netmail.empty() || netmail.front() == ' ' || netmail.back() == ' ') {
    refuseRun(run, "NETMAIL_DIR is empty or begins or ends with a blank: '" + netmail + "'");
  }
  // A relative NETMAIL_DIR is taken from WORK_DIR, as Init takes it.
  JudgedDirectory netmailDir = openJudgedDirectory(netmail, run.workPhysical);
  if (netmailDir.handle < 0) refuseRun(run, "NETMAIL_DIR is refused: " + netmailDir.refusal);
  run.netmail = netmailDir.handle;
}

// The log, opened for appending: only a regular file of the runner's.
void openLog(CycleRun& run) {
  const Settings& settings = run.settings;
  const std::string& logFile = settings.logFile;
  if (logFile == "-") {
    // By hand: the log on standard output.
    run.log = fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (run.log < 0) refuseRun(run, "standard output cannot take the log");
  } else {
    if (!logFile.starts_with('/')) refuseRun(run, "LOG_FILE is an absolute path or -, not '" + logFile + "'");
    const auto [directory, name] = splitPath(logFile);
    const JudgedDirectory logDir = openJudgedDirectory(directory, "/");
    if (logDir.handle < 0) refuseRun(run, "LOG_FILE is refused: " + logDir.refusal);
    const OpenedFile file = openJudgedFile(logDir.handle, name, FileUse::append, false, false);
    close(logDir.handle);
    switch (file.verdict) {
      case FileVerdict::opened:
        break;
      case FileVerdict::symbolicLink:
        refuseRun(run, "LOG_FILE " + logFile + " is a symbolic link");
      case FileVerdict::notRegular:
        refuseRun(run, "LOG_FILE " + logFile + " is not a regular file");
      case FileVerdict::foreignOwner:
        refuseRun(run, "LOG_FILE " + logFile + " belongs to uid " + std::to_string(file.owner) +
                           ", not to the runner (uid " + std::to_string(run.runner) + ")");
      default:
        refuseRun(run, "LOG_FILE " + logFile + " cannot be opened for writing");
    }
    run.log = file.handle;
  }
  struct stat socket {};
  run.syslog = settings.syslog && stat("/dev/log", &socket) == 0 && S_ISSOCK(socket.st_mode);
}

// --- One cycle at a time -----------------------------------------------------

void writeLockOwner(CycleRun& run) {
  // Who holds the lock, for a person who looks (never read to decide anything).
  const std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(run.lock, 0) == 0) pwrite(run.lock, pid.data(), pid.size(), 0);
}

void leaveNote(CycleRun& run) {
  checkOwnFile(run, noteName, "the cycle's file", workPath(run, noteName));
  const OpenedFile note = openJudgedFile(run.work, noteName, FileUse::readWriteCreate, false, false);
  if (note.verdict != FileVerdict::opened) refuseRun(run, "cannot leave a note in " + workPath(run, noteName));
  close(note.handle);
}

bool noteExists(const CycleRun& run) {
  struct stat status {};
  return fstatat(run.work, noteName, &status, AT_SYMLINK_NOFOLLOW) == 0;
}

void removeNote(const CycleRun& run) { unlinkat(run.work, noteName, 0); }

void takeLock(CycleRun& run) {
  const std::string shown = workPath(run, lockName);
  checkOwnFile(run, lockName, "the cycle's file", shown);
  const OpenedFile lock = openJudgedFile(run.work, lockName, FileUse::readWriteCreate, false, false);
  switch (lock.verdict) {
    case FileVerdict::opened:
      break;
    case FileVerdict::symbolicLink:
      refuseRun(run, "the cycle's file " + shown + " is a symbolic link");
    case FileVerdict::notRegular:
      refuseRun(run, shown + " is not a regular file");
    default:
      refuseRun(run, "cannot open " + shown);
  }
  run.lock = lock.handle;
  // A lock file that others could open could be held by them (one made by
  // an older cycle may still be 0644).
  if ((lock.mode & 077) != 0 && fchmod(run.lock, 0600) != 0) {
    refuseRun(run, "cannot make " + shown + " the runner's alone");
  }
  CycleLockState state = tryCycleLock(run.lock);
  if (state == CycleLockState::taken) {
    run.lockTaken = true;
    return;
  }
  if (state == CycleLockState::heldByCycle && run.mode == Mode::cycle) {
    // No queue: the running cycle runs once more at its end for this start.
    leaveNote(run);
    // It may have looked for notes for the last time just now.
    if (tryCycleLock(run.lock) == CycleLockState::taken) {
      run.lockTaken = true;
      return;
    }
    say(run, "handed over to the running cycle, which runs again at its end");
    throw CycleFailure{exitStatus::handedOver, {}, true};
  }
  if (!waitForCycleLock(run.lock, run.settings.lockWait)) {
    if (state == CycleLockState::heldByCycle) {
      refuseRun(run, "a cycle has run for all of LOCK_WAIT (" + std::to_string(run.settings.lockWait) +
                         " seconds); --clear waits for it to end: run it again then",
                exitStatus::lockHeld);
    }
    const std::string holders = describeLockHolders(run.workPhysical + "/" + lockName, run.lock);
    refuseRun(run,
              shown + " has been held for " + std::to_string(run.settings.lockWait) + " seconds" + holders +
                  ", which is not a running cycle; this start stops without touching anything",
              exitStatus::lockHeld);
  }
  run.lockTaken = true;
}

// --- The recorded step -------------------------------------------------------

std::string configName(const CycleRun& run, int index) {
  const auto& configs = run.settings.robotConfigs;
  return index >= 1 && static_cast<std::size_t>(index) <= configs.size() ? configs[index - 1] : "";
}

std::string stepLabel(const CycleRun& run, Position at) {
  switch (at.step) {
    case Step::robot:
      return "robot " + std::to_string(at.index) + " (" + configName(run, at.index) + ")";
    case Step::tweek:
      return "Tweek before robot " + std::to_string(at.index);
    case Step::init:
      return "Init";
    case Step::finalPass:
      return std::string(1, run.settings.finalPass);
    case Step::unsent:
      return "dravolk-unsent";
    default:
      return stepWord(at.step);
  }
}

void readState(CycleRun& run) {
  struct stat status {};
  if (fstatat(run.work, stateName, &status, AT_SYMLINK_NOFOLLOW) != 0) return;
  const OpenedFile file = openJudgedFile(run.work, stateName, FileUse::read, false, false);
  if (file.verdict != FileVerdict::opened) refuseRun(run, "cannot read " + workPath(run, stateName));
  const std::string text = readWhole(file.handle);
  close(file.handle);
  try {
    run.state = parseStateText(text, workPath(run, stateName));
  } catch (const CycleFailure& failure) {
    refuseRun(run, failure.text, failure.status);
  }
}

// `durable`: on the disk before the next step acts (a step's group needs
// no such care: after a power cut it is gone anyway).
bool writeState(CycleRun& run, bool durable = true) {
  unlinkat(run.work, stateNewName, 0);
  const OpenedFile file = openJudgedFile(run.work, stateNewName, FileUse::readWriteCreate, false, false);
  if (file.verdict != FileVerdict::opened) return false;
  const bool wrote =
      writeAllOrFail(file.handle, writeStateText(*run.state)) && (!durable || fsync(file.handle) == 0);
  close(file.handle);
  if (!wrote) {
    unlinkat(run.work, stateNewName, 0);
    return false;
  }
  return renameat(run.work, stateNewName, run.work, stateName) == 0;
}

void removeState(CycleRun& run) {
  unlinkat(run.work, stateName, 0);
  run.state.reset();
}

// --- The steps ---------------------------------------------------------------

[[noreturn]] void failHard(CycleRun& run, const std::string& line) {
  toStandardError(line);
  say(run, line);
  throw CycleFailure{exitStatus::stopped, line, true};
}

// Records the step that the cycle has reached.
void enter(CycleRun& run, Position at) {
  if (!run.state) run.state = StateRecord{};
  if (!(run.state->at == at)) run.state->attempts = 0;
  run.state->at = at;
  run.state->running = true;
  run.state->status.clear();
  run.state->group = 0;
  run.state->groupStart = 0;
  run.state->since = run.cycleSince;
  run.current = at;
  if (!writeState(run)) failHard(run, "cannot record the step in " + workPath(run, stateName));
}

// Records the stop at the current step and ends the start.
[[noreturn]] void halt(CycleRun& run, int status, const std::string& text, bool counts) {
  StateRecord& state = *run.state;
  if (counts) state.attempts += 1;
  state.running = false;
  state.status = std::to_string(status);
  state.stoppedAt = std::time(nullptr);
  state.group = 0;
  state.groupStart = 0;
  std::string rest = run.finalPassDone ? "the final pass had run; the next start resumes at this step"
                                       : "the final pass did not run; the next start resumes at this step";
  if (state.attempts >= run.settings.resumeAttempts) {
    rest += "; it failed " + std::to_string(state.attempts) + " times, so the cycle is held until '" + programName +
            " --clear'";
    const long delay = holdDelay(run.settings.holdRetry, state.attempts - run.settings.resumeAttempts);
    rest += " or a try by itself in " + std::to_string(delay) + " seconds";
  }
  if (!writeState(run)) rest += " (and the step could not be recorded)";
  const std::string line = "stopped: " + text + "; " + rest;
  toStandardError(line);
  say(run, line);
  throw CycleFailure{exitStatus::stopped, line, true};
}

// A step's console output into the log, its CR removed, the last 200 lines.
void logOutput(CycleRun& run, const std::string& label) {
  const OpenedFile file = openJudgedFile(run.work, outputName, FileUse::read, false, false);
  if (file.verdict != FileVerdict::opened) return;
  const std::string text = readWhole(file.handle);
  close(file.handle);
  std::deque<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    lines.push_back(std::move(line));
    if (lines.size() > 200) lines.pop_front();
    start = end + 1;
  }
  for (const std::string& line : lines) say(run, label + "| " + line);
}

std::string signalName(int number) {
  const char* abbreviation = sigabbrev_np(number);
  return abbreviation != nullptr ? std::string("SIG") + abbreviation : std::to_string(number);
}

struct StepResult {
  int status = 0;
  bool timedOut = false;
  int stopSignal = 0;
};

// Runs the current step's command, its output into dravolk-cycle.out,
// under its time limit; the group is recorded while it runs.
StepResult runCommand(CycleRun& run, const std::string& label, const std::vector<std::string>& words, long limit,
                      bool recorded) {
  if (run.settings.verbose) {
    std::string line;
    for (const std::string& word : words) line += (line.empty() ? "" : " ") + word;
    say(run, label + ": " + line);
  }
  unlinkat(run.work, outputName, 0);
  const OpenedFile output = openJudgedFile(run.work, outputName, FileUse::readWriteCreate, false, false);
  if (output.verdict != FileVerdict::opened) failHard(run, "cannot open " + workPath(run, outputName));
  StepCommand command{words, limit, run.settings.stepUmask, output.handle};
  StartedStep started = startStep(command);
  close(output.handle);
  if (recorded && run.state && started.group > 0) {
    run.state->group = started.group;
    run.state->groupStart = started.leaderStart;
    writeState(run, false);
  }
  letStepRun(started);
  const StepEnd end = waitForStep(started, limit);
  StepResult result{end.status, end.timedOut, end.stopSignal};
  if (result.stopSignal != 0) result.status = 128 + result.stopSignal;
  else if (result.timedOut) result.status = 124;
  if (run.settings.verbose) {
    logOutput(run, label);
    say(run, label + ": status " + std::to_string(result.status));
  }
  return result;
}

bool inList(int status, const std::vector<int>& list) { return std::find(list.begin(), list.end(), status) != list.end(); }

// Why a status is a failure, or nothing when it is not one.
std::optional<std::string> failureOf(const StepResult& result, const std::vector<int>& accepted,
                                     const std::string& whyNotAccepted, const char* limitName, long limit) {
  if (result.timedOut) {
    return std::string("it ran longer than ") + limitName + " (" + std::to_string(limit) + " seconds) and was ended";
  }
  if (result.status > 128 && result.status < 193) return "ended by signal " + signalName(result.status - 128);
  if (inList(result.status, accepted)) return std::nullopt;
  if (result.status == 126) return std::string("could not be run");
  if (result.status == 127) return std::string("not found");
  return whyNotAccepted;
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

// The highest message number in the netmail directory, and its empty messages.
struct NetmailFacts {
  long highest = 0;
  long messages = 0;
  std::map<long, std::string> names;  // message number to its name on disk
  std::vector<std::string> empty;
};

NetmailFacts lookAtNetmail(const CycleRun& run) {
  NetmailFacts facts;
  const int handle = openat(run.netmail, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle < 0) return facts;
  DIR* directory = fdopendir(handle);
  if (directory == nullptr) {
    close(handle);
    return facts;
  }
  while (const dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    if (name.size() < 5) continue;
    std::string extension = name.substr(name.size() - 4);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension != ".msg") continue;
    const std::string stem = name.substr(0, name.size() - 4);
    ++facts.messages;
    if (!stem.empty() && stem.size() <= 9 && std::all_of(stem.begin(), stem.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      const long number = std::stol(stem);
      facts.highest = std::max(facts.highest, number);
      facts.names.emplace(number, name);
    }
    struct stat status {};
    if (fstatat(dirfd(directory), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode) &&
        status.st_size == 0) {
      facts.empty.push_back(run.settings.netmailDir + "/" + name);
    }
  }
  closedir(directory);
  std::sort(facts.empty.begin(), facts.empty.end());
  return facts;
}

bool listExists(const CycleRun& run) {
  struct stat status {};
  return fstatat(run.work, listName, &status, AT_SYMLINK_NOFOLLOW) == 0;
}

bool listPending(const CycleRun& run) {
  const OpenedFile file = openJudgedFile(run.work, listName, FileUse::read, false, false);
  if (file.verdict != FileVerdict::opened) return false;
  std::string text = readWhole(file.handle);
  close(file.handle);
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }), text.end());
  return text != "NONE";
}

// crashmail on a full disk writes empty messages and deletes the packets.
std::optional<std::string> tooLittleRoomToToss(const CycleRun& run) {
  struct statvfs room {};
  const bool known = fstatvfs(run.netmail, &room) == 0;
  const unsigned long long freeKb =
      known ? static_cast<unsigned long long>(room.f_bavail) * room.f_frsize / 1024 : 0;
  if (known && freeKb >= static_cast<unsigned long long>(run.settings.minFreeKb)) return std::nullopt;
  return "the netmail file system has " + (known ? std::to_string(freeKb) : std::string("an unknown number of")) +
         " KB free, less than MIN_FREE_KB (" + std::to_string(run.settings.minFreeKb) + ")";
}

void stopBeforeTheTossWhenFull(CycleRun& run) {
  if (const auto why = tooLittleRoomToToss(run)) {
    const std::string line = "stopped before the toss: " + *why + "; nothing was touched";
    toStandardError(line);
    say(run, line);
    // Nothing ran, so there is nothing to resume.
    if (run.state && run.state->at.step == Step::toss) removeState(run);
    throw CycleFailure{exitStatus::stopped, line, true};
  }
}

// The boot's time, seconds since the epoch, from the kernel; 0 unknown.
long bootTime() {
  const int handle = open("/proc/stat", O_RDONLY | O_CLOEXEC);
  if (handle < 0) return 0;
  const std::string text = readWhole(handle);
  close(handle);
  const std::size_t at = text.find("\nbtime ");
  return at == std::string::npos ? 0 : std::atol(text.c_str() + at + 7);
}

// A busy file that the tosser left before the last boot is stale: no
// tosser of this boot holds it, and the tosser would wait for it for ever.
void removeStaleBusyFile(CycleRun& run) {
  const std::string& busy = run.settings.tossBusyFile;
  if (busy.empty() || !busy.starts_with('/')) return;
  const auto [directory, name] = splitPath(busy);
  struct stat status {};
  if (lstat(busy.c_str(), &status) != 0) return;
  const long booted = bootTime();
  if (booted == 0 || status.st_mtime >= booted) return;
  const JudgedDirectory judged = openJudgedDirectory(directory, "/");
  if (judged.handle < 0) {
    say(run, "the tosser's busy file " + busy + " is from before the last boot, but it is not removed: " +
                 judged.refusal);
    return;
  }
  // Judged again on the directory it is removed from.
  struct stat again {};
  if (fstatat(judged.handle, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(again.st_mode) &&
      again.st_mtime < booted && unlinkat(judged.handle, name.c_str(), 0) == 0) {
    char when[64];
    const std::time_t stamp = again.st_mtime;
    std::tm local{};
    localtime_r(&stamp, &local);
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S%z", &local);
    say(run, "removed the tosser's busy file " + busy + " (from " + when + ", before the last boot): no tosser holds it");
  }
  close(judged.handle);
}

void addSummary(CycleRun& run, const std::string& part) { run.summary += ", " + part; }

std::string readOutput(const CycleRun& run) {
  const OpenedFile file = openJudgedFile(run.work, outputName, FileUse::read, false, false);
  if (file.verdict != FileVerdict::opened) return {};
  std::string text = readWhole(file.handle);
  close(file.handle);
  return text;
}

long countLinesStarting(const std::string& text, std::string_view prefix) {
  long count = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (std::string_view(text).substr(at, end - at).starts_with(prefix)) ++count;
    at = end + 1;
  }
  return count;
}

// The numbers of the messages in DV.$$$ (its entries end in N.MSG).
std::vector<long> listedNumbers(const CycleRun& run) {
  std::vector<long> numbers;
  const OpenedFile file = openJudgedFile(run.work, listName, FileUse::read, false, false);
  if (file.verdict != FileVerdict::opened) return numbers;
  const std::string text = readWhole(file.handle);
  close(file.handle);
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string entry = text.substr(at, end - at);
    at = end + 1;
    entry.erase(std::remove(entry.begin(), entry.end(), '\r'), entry.end());
    const std::size_t slash = entry.find_last_of("\\/");
    std::string name = slash == std::string::npos ? entry : entry.substr(slash + 1);
    if (name.size() < 5) continue;
    const std::string stem = name.substr(0, name.size() - 4);
    if (!stem.empty() && stem.size() <= 9 && std::all_of(stem.begin(), stem.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      numbers.push_back(std::stol(stem));
    }
  }
  return numbers;
}

// How many of the listed messages are there, and how many of them are marked Received.
std::pair<long, long> listedAndReceived(const CycleRun& run) {
  const NetmailFacts facts = lookAtNetmail(run);
  long present = 0, received = 0;
  for (const long number : listedNumbers(run)) {
    const auto found = facts.names.find(number);
    if (found == facts.names.end()) continue;
    const int handle = openat(run.netmail, found->second.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0) continue;
    unsigned char attribute[2] = {0, 0};
    struct stat status {};
    if (fstat(handle, &status) == 0 && S_ISREG(status.st_mode)) {
      ++present;
      if (pread(handle, attribute, 2, 186) == 2 && (attribute[0] & 0x04) != 0) ++received;
    }
    close(handle);
  }
  return {present, received};
}

void logCounts(CycleRun& run) {
  const CycleRun::Counts& counts = run.counts;
  if (counts.listed <= 0) return;
  std::string line = "counts:";
  if (counts.tossed >= 0) line += " " + std::to_string(counts.tossed) + " tossed,";
  if (counts.released >= 0) line += " " + std::to_string(counts.released) + " released by dravolk-unsent,";
  line += " " + std::to_string(counts.listed) + " listed";
  for (const auto& [index, handled] : counts.handled) {
    line += ", " + std::to_string(handled) + " handled by robot " + std::to_string(index);
  }
  if (counts.finalPass >= 0) {
    line += ", " + std::to_string(counts.finalPass) + (run.settings.finalPass == 'K' ? " deleted by K" : " rewritten by R");
  }
  say(run, line);
}

// Runs one step of the table; returns how it ended (a failure halts).
Outcome runStep(CycleRun& run, Position at) {
  const Settings& settings = run.settings;
  const std::string label = stepLabel(run, at);
  if (const int signal = pendingStopSignal(); signal != 0) {
    enter(run, at);
    halt(run, 128 + signal, label + " was not started: the cycle got " + signalName(signal), false);
  }
  if (at.step == Step::toss) {
    stopBeforeTheTossWhenFull(run);
    removeStaleBusyFile(run);
  }
  enter(run, at);
  std::vector<std::string> words;
  long limit = settings.stepTimeout;
  const char* limitName = "STEP_TIMEOUT";
  switch (at.step) {
    case Step::toss:
      words = settings.toss;
      break;
    case Step::unsent:
      words.push_back(settings.dravolkUnsent);
      for (const std::string& address : settings.nodeAddresses) {
        words.push_back("--address");
        words.push_back(address);
      }
      words.push_back(settings.netmailDir);
      break;
    case Step::init: {
      // An empty message is what a tosser leaves on a full disk: the mail in
      // it is gone, and the robot must not be given it.
      NetmailFacts facts = lookAtNetmail(run);
      if (!facts.empty.empty()) {
        if (facts.empty.size() > 5) facts.empty.resize(5);
        halt(run, 0,
             "Init not run: empty message files after the toss: " + joined(facts.empty) +
                 " (the tosser may have lost mail: a full disk?); remove or mend them",
             true);
      }
      words = {settings.dravolk, "Init", settings.netmailDir};
      break;
    }
    case Step::tweek:
      words = {settings.dravolk, "Tweek"};
      break;
    case Step::robot:
      words = settings.robot;
      words.push_back("-C" + configName(run, at.index));
      limit = settings.robotTimeout;
      limitName = "ROBOT_TIMEOUT";
      break;
    case Step::finalPass:
      words = {settings.dravolk, std::string(1, settings.finalPass)};
      break;
    case Step::scan:
      words = settings.scan;
      break;
    case Step::renumber:
      words = settings.renumberCommand;
      break;
    case Step::none:
      return Outcome::succeeded;
  }
  long messagesBefore = 0;
  if (at.step == Step::toss) messagesBefore = lookAtNetmail(run).messages;
  if (at.step == Step::finalPass) run.counts.finalPass = listedAndReceived(run).first;
  const StepResult result = runCommand(run, label, words, limit, true);
  auto stop = [&](const std::string& why) {
    if (!settings.verbose) logOutput(run, label);
    halt(run, result.status, label + " ended with status " + std::to_string(result.status) + " (" + why + ")",
         result.stopSignal == 0);
  };
  if (result.stopSignal != 0) stop("the cycle got " + signalName(result.stopSignal) + " and ended the step");
  const std::string dravolkFailure = "a Dravolk failure; its number is in the log";
  const std::string status = std::to_string(result.status);
  switch (at.step) {
    case Step::toss:
    case Step::scan:
      if (auto why = failureOf(result, settings.tossOk, "not in TOSS_OK (" + settings.tossOkText + ")", limitName, limit)) {
        stop(*why);
      }
      addSummary(run, std::string(at.step == Step::toss ? "toss " : "scan ") + status);
      if (at.step == Step::toss) run.counts.tossed = std::max(0L, lookAtNetmail(run).messages - messagesBefore);
      return Outcome::succeeded;
    case Step::unsent:
      if (auto why = failureOf(result, {0, 1}, "it could not read or write the netmail directory", limitName, limit)) {
        stop(*why);
      }
      addSummary(run, "unsent " + status);
      run.counts.released = countLinesStarting(readOutput(run), "Sent cleared: ");
      return Outcome::succeeded;
    case Step::init:
      if (result.status == 0 && !result.timedOut) {
        addSummary(run, "Init 0 (nothing for the robot)");
        return Outcome::nothingListed;
      }
      if (auto why = failureOf(result, {1}, dravolkFailure, limitName, limit)) stop(*why);
      addSummary(run, "Init 1");
      run.counts.listed = static_cast<long>(listedNumbers(run).size());
      return Outcome::succeeded;
    case Step::tweek:
    case Step::finalPass:
      if (result.status == 0 && !result.timedOut) {
        if (!settings.verbose) logOutput(run, label);
        halt(run, 0, label + " ended with status 0 (the list DV.$$$ is gone)", true);
      }
      if (auto why = failureOf(result, {1}, dravolkFailure, limitName, limit)) stop(*why);
      if (at.step == Step::finalPass) {
        run.finalPassDone = true;
        addSummary(run, std::string(1, settings.finalPass) + " 1");
      }
      return Outcome::succeeded;
    case Step::robot:
      if (auto why = failureOf(result, settings.robotOk, "not in ROBOT_OK (" + settings.robotOkText + ")", limitName,
                               limit)) {
        stop(*why);
      }
      addSummary(run, "robot " + std::to_string(at.index) + " " + status);
      run.counts.handled.emplace_back(at.index, listedAndReceived(run).second);
      return Outcome::succeeded;
    case Step::renumber:
      if (auto why = failureOf(result, {0}, "the renumbering failed", limitName, limit)) stop(*why);
      return Outcome::succeeded;
    case Step::none:
      break;
  }
  return Outcome::succeeded;
}

// A toss or scan beside the recorded steps (a held start, or one with a list
// pending): its failure is logged and the start goes on.
void runSideStep(CycleRun& run, Step step) {
  const Settings& settings = run.settings;
  const std::string label = step == Step::toss ? "toss" : "scan";
  const StepResult result =
      runCommand(run, label, step == Step::toss ? settings.toss : settings.scan, settings.stepTimeout, true);
  if (auto why = failureOf(result, settings.tossOk, "not in TOSS_OK (" + settings.tossOkText + ")", "STEP_TIMEOUT",
                           settings.stepTimeout)) {
    if (!settings.verbose) logOutput(run, label);
    say(run, label + " ended with status " + std::to_string(result.status) + " (" + *why + ")");
  }
  if (run.state) {
    run.state->group = 0;
    run.state->groupStart = 0;
    writeState(run, false);
  }
}

// One cycle, from its first step or from the plan of a resumed one.
void runCycle(CycleRun& run, const StartPlan& plan) {
  run.cycleSince = std::time(nullptr);
  run.counts = {};
  run.summary.clear();
  run.finalPassDone = false;
  const Settings& settings = run.settings;
  const CycleFacts baseFacts{static_cast<int>(settings.robotConfigs.size()), settings.clearSentAfterToss, false};
  Position at = firstStep();
  if (plan.kind == StartKind::resume) {
    at = plan.resumeAt;
    const std::string label = stepLabel(run, run.state->at);
    if (plan.retryOfHold) {
      say(run, "held at " + label + " since its stop: trying it again by itself (HOLD_RETRY)");
    }
    say(run, "resuming the stopped cycle at " + label + " (attempt " + std::to_string(run.state->attempts + 1) +
                 (plan.retryOfHold ? ", held after " : " of ") + std::to_string(settings.resumeAttempts) + ")");
    if (plan.tossFirst) {
      // The list is pending: the toss keeps the tosser's Sent mark, so the
      // robot sees only what Init listed.
      stopBeforeTheTossWhenFull(run);
      removeStaleBusyFile(run);
      runSideStep(run, Step::toss);
    }
    if (plan.finalPassDone) {
      say(run, "the final pass had ended before the stop; going on with the scan");
      run.finalPassDone = true;
    }
  }
  for (;;) {
    Outcome outcome = runStep(run, at);
    CycleFacts facts = baseFacts;
    if (at.step == Step::scan || at.step == Step::renumber) {
      const long top = lookAtNetmail(run).highest;
      facts.renumberDue = at.step == Step::scan && top > settings.numberWarning && settings.renumber && !listPending(run);
      if (at.step == Step::renumber) {
        addSummary(run, "renumbered (" + std::to_string(run.highestBeforeRenumbering) +
                            " was the highest message number)");
      }
      if (!facts.renumberDue && top > settings.numberWarning) {
        say(run, "warning: the highest message number is " + std::to_string(top) + ", above NUMBER_WARNING (" +
                     std::to_string(settings.numberWarning) + "); at 32767 the tosser and Dravolk stop: renumber the "
                     "netmail area (RENUMBER=yes, or by hand: man dravolk-cycle)");
      }
      if (facts.renumberDue) run.highestBeforeRenumbering = top;
    }
    const Action next = nextAction(at, outcome, facts);
    if (next.kind != ActionKind::run) break;
    at = next.step;
  }
  run.current = {};
  removeState(run);
  logCounts(run);
  say(run, "cycle done: " + run.summary.substr(run.summary.empty() ? 0 : 2));
}

// A held start: the mail still moves (toss when it may, scan), the held
// step does not run.
[[noreturn]] void runHeld(CycleRun& run, const StartPlan& plan) {
  const StateRecord& state = *run.state;
  const std::string line = "held: " + stepLabel(run, state.at) + " failed " + std::to_string(state.attempts) +
                           " times (last status " + (state.status.empty() ? "unknown" : state.status) +
                           "); nothing is touched until the cause is mended and '" + programName + " --clear' is run";
  toStandardError(line);
  say(run, line);
  char when[64];
  const std::time_t next = plan.nextRetryAt;
  std::tm local{};
  localtime_r(&next, &local);
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S%z", &local);
  say(run, std::string("held: the step is tried again by itself from ") + when + "; the toss " +
               (plan.tossFirst ? "and the scan run" : "waits; only the scan runs") + " meanwhile");
  if (plan.tossFirst) {
    if (const auto why = tooLittleRoomToToss(run)) {
      say(run, "no toss: " + *why);
    } else {
      removeStaleBusyFile(run);
      runSideStep(run, Step::toss);
    }
  }
  runSideStep(run, Step::scan);
  throw CycleFailure{exitStatus::held, line, true};
}

std::string timeText(long seconds) {
  char text[64];
  const std::time_t stamp = seconds;
  std::tm local{};
  localtime_r(&stamp, &local);
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  return text;
}

// The last lines of the log (the runner's file, read only), for the last cycle.
std::vector<std::string> lastLogLines(const CycleRun& run) {
  std::vector<std::string> lines;
  const std::string& logFile = run.settings.logFile;
  if (logFile == "-" || !logFile.starts_with('/')) return lines;
  const auto [directory, name] = splitPath(logFile);
  const JudgedDirectory judged = openJudgedDirectory(directory, "/");
  if (judged.handle < 0) return lines;
  const OpenedFile file = openJudgedFile(judged.handle, name, FileUse::read, false, false);
  close(judged.handle);
  if (file.verdict != FileVerdict::opened) return lines;
  struct stat status {};
  fstat(file.handle, &status);
  constexpr off_t tail = 256 * 1024;
  if (status.st_size > tail) lseek(file.handle, status.st_size - tail, SEEK_SET);
  const std::string text = readWhole(file.handle);
  close(file.handle);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// "2027-01-04T08:32:55+0000 dravolk-cycle[28142]: text" -> (stamp, pid, text).
struct LogLine {
  std::string stamp, pid, text;
};
std::optional<LogLine> splitLogLine(const std::string& line) {
  const std::size_t space = line.find(' ');
  const std::size_t open = line.find('[', space);
  const std::size_t close = line.find("]: ", open);
  if (space == std::string::npos || open == std::string::npos || close == std::string::npos) return std::nullopt;
  return LogLine{line.substr(0, space), line.substr(open + 1, close - open - 1), line.substr(close + 3)};
}

int countListed(const CycleRun& run) {
  const OpenedFile file = openJudgedFile(run.work, listName, FileUse::read, false, false);
  if (file.verdict != FileVerdict::opened) return -1;
  const std::string text = readWhole(file.handle);
  close(file.handle);
  int count = 0;
  for (std::string line : splitWords(text)) {
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    if (!line.empty() && line != "NONE") ++count;
  }
  return count;
}

// --status: what the node's cycle is doing, in a few lines; changes nothing.
int printStatus(CycleRun& run) {
  const Settings& settings = run.settings;
  std::string out;
  int status = exitStatus::done;
  bool running = false;
  {
    // Only looked at: a lock taken for a moment would send a start away.
    const int lock = openat(run.work, lockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat lockStatus {};
    if (lock >= 0 && fstat(lock, &lockStatus) == 0 && S_ISREG(lockStatus.st_mode) && lockStatus.st_uid == run.runner) {
      running = cycleRuns(lock);
    }
    if (lock >= 0) close(lock);
  }
  readState(run);
  if (running) {
    out += "running";
    if (run.state) {
      if (run.state->since != 0) out += " since " + timeText(run.state->since);
      out += ", at " + stepLabel(run, run.state->at);
    }
    out += "\n";
  } else if (!run.state) {
    out += "idle\n";
  } else {
    StateRecord& state = *run.state;
    // A record of the sh program's has no time of its stop: a hold counts from now.
    if (state.stoppedAt == 0) state.stoppedAt = std::time(nullptr);
    const StartPlan plan = planStart(run.state, StartFacts{settings.resumeAttempts, settings.holdRetry,
                                                           static_cast<long>(std::time(nullptr)), listExists(run),
                                                           settings.clearSentAfterToss});
    const std::string last = state.status.empty() ? "unknown" : state.status;
    if (state.running) {
      out += "stopped at " + stepLabel(run, state.at) + ": the last cycle ended without recording a stop; the next start resumes there\n";
      status = exitStatus::stopped;
    } else if (state.attempts >= settings.resumeAttempts) {
      out += "held at " + stepLabel(run, state.at) + ": it failed " + std::to_string(state.attempts) +
             " times (last status " + last + "); tried again by itself from " + timeText(plan.nextRetryAt) +
             ", or at once after the cause is mended and '" + programName + " --clear' is run\n";
      status = exitStatus::held;
    } else {
      out += "stopped at " + stepLabel(run, state.at) + " (" + std::to_string(state.attempts) + " of " +
             std::to_string(settings.resumeAttempts) + " attempts failed, last status " + last + ")" +
             (state.stoppedAt != 0 ? " since " + timeText(state.stoppedAt) : "") + "; the next start resumes there\n";
      status = exitStatus::stopped;
    }
  }
  // The last cycle, from the log.
  const std::vector<std::string> lines = lastLogLines(run);
  for (std::size_t at = lines.size(); at-- > 0;) {
    const std::optional<LogLine> end = splitLogLine(lines[at]);
    if (!end || !(end->text.starts_with("cycle done: ") || end->text.starts_with("stopped"))) continue;
    std::string started;
    for (std::size_t before = at; before-- > 0;) {
      const std::optional<LogLine> begin = splitLogLine(lines[before]);
      if (begin && begin->pid == end->pid && begin->text.starts_with("cycle starts")) {
        started = begin->stamp;
        break;
      }
    }
    out += "last cycle: " + (started.empty() ? std::string() : "started " + started + ", ") + "ended " + end->stamp +
           ": " + end->text + "\n";
    break;
  }
  const int listed = countListed(run);
  if (listed < 0 || (listed == 0 && !run.state)) {
    out += "list: none pending\n";
  } else {
    out += "list: " + std::to_string(listed) + " messages listed";
    if (run.state && (run.state->at.step == Step::robot || run.state->at.step == Step::tweek)) {
      out += "; " + std::to_string(run.state->at.index - 1) + " of " + std::to_string(settings.robotConfigs.size()) +
             " configurations have handled them";
    } else if (run.state && run.state->at.step == Step::finalPass) {
      out += "; all " + std::to_string(settings.robotConfigs.size()) + " configurations have handled them";
    }
    out += "\n";
  }
  struct statvfs room {};
  if (fstatvfs(run.netmail, &room) == 0) {
    const unsigned long long freeKb = static_cast<unsigned long long>(room.f_bavail) * room.f_frsize / 1024;
    out += "free room: " + std::to_string(freeKb) + " KB (MIN_FREE_KB " + std::to_string(settings.minFreeKb) + ")" +
           (freeKb < static_cast<unsigned long long>(settings.minFreeKb) ? ": too little, the toss waits" : "") + "\n";
  }
  const long highest = lookAtNetmail(run).highest;
  out += "highest message number: " + std::to_string(highest) + " (NUMBER_WARNING " +
         std::to_string(settings.numberWarning) + ")" + (highest > settings.numberWarning ? ": renumber the area" : "") +
         "\n";
  writeAll(1, out);
  return status;
}

// The first word of a command, found as the cycle's steps would find it.
std::optional<std::string> findProgram(const std::string& word) {
  auto runnable = [](const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(path.c_str(), X_OK) == 0;
  };
  if (word.find('/') != std::string::npos) return runnable(word) ? std::optional<std::string>(word) : std::nullopt;
  const char* path = std::getenv("PATH");
  const std::string list = path != nullptr ? path : "/usr/sbin:/usr/bin:/sbin:/bin";
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    const std::string directory = end > start ? list.substr(start, end - start) : ".";
    if (runnable(directory + "/" + word)) return directory + "/" + word;
    start = end + 1;
  }
  return std::nullopt;
}

// The AKA lines of crashmail's settings, where the toss names them.
std::vector<std::string> tosserAddresses(const Settings& settings) {
  std::vector<std::string> addresses;
  for (std::size_t at = 0; at + 1 < settings.toss.size(); ++at) {
    if (settings.toss[at] != "SETTINGS") continue;
    const auto [directory, name] = splitPath(settings.toss[at + 1]);
    const JudgedDirectory judged = openJudgedDirectory(directory, currentDirectory());
    if (judged.handle < 0) break;
    const OpenedFile file = openJudgedFile(judged.handle, name, FileUse::read, true, false);
    close(judged.handle);
    if (file.verdict != FileVerdict::opened) break;
    const std::string text = readWhole(file.handle);
    close(file.handle);
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::vector<std::string> words = splitWords(text.substr(start, end - start));
      if (words.size() >= 2 && words[0] == "AKA") {
        std::string address = words[1];
        if (const std::size_t domain = address.find('@'); domain != std::string::npos) address.resize(domain);
        addresses.push_back(address);
      }
      start = end + 1;
    }
    break;
  }
  return addresses;
}

// --check: every setting, path and program as a start would judge them,
// with what to do about each refusal; changes nothing.
int runCheck(CycleRun& run) {
  run.quiet = true;
  std::string out;
  int refusals = 0;
  auto found = [&](const std::string& line) { out += "ok: " + line + "\n"; };
  auto refused = [&](const std::string& line, const std::string& mend) {
    out += "refused: " + line + "\n  mend: " + mend + "\n";
    ++refusals;
  };
  auto warned = [&](const std::string& line) { out += "warning: " + line + "\n"; };
  const char* named = std::getenv("DRAVOLK_CYCLE_CONF");
  const std::string conf = named != nullptr ? named : "/etc/dravolk/cycle.conf";
  try {
    run.settings = readSettings(run);
    found("the settings" + (conf.empty() ? std::string(" (no file)") : " in " + conf));
  } catch (const CycleFailure& failure) {
    refused(failure.text, "correct the file or the environment; man dravolk-cycle lists every setting");
    writeAll(1, out);
    return exitStatus::refused;
  }
  const Settings& settings = run.settings;
  try {
    openWorkAndNetmail(run);
    found("WORK_DIR " + settings.workDir + " and NETMAIL_DIR " + settings.netmailDir);
  } catch (const CycleFailure& failure) {
    std::string mend = "give every directory on the way to root or the runner, writable by no one else "
                       "(chown, chmod go-w)";
    struct stat status {};
    if (stat(settings.workDir.c_str(), &status) == 0 && status.st_uid != run.runner) {
      const passwd* owner = getpwuid(status.st_uid);
      if (owner != nullptr && run.runner == 0) {
        mend = std::string("run the cycle as the owner of WORK_DIR: runuser -u ") + owner->pw_name + " -- " +
               programName;
      }
    }
    refused(failure.text, mend);
  }
  if (settings.logFile != "-") {
    const auto [directory, name] = splitPath(settings.logFile);
    JudgedDirectory judged;
    if (settings.logFile.starts_with('/')) judged = openJudgedDirectory(directory, "/");
    if (judged.handle < 0) {
      refused(judged.refusal.empty() ? "LOG_FILE is an absolute path or -, not '" + settings.logFile + "'"
                                     : "LOG_FILE is refused: " + judged.refusal,
              "put the log in a directory of root's or the runner's that no one else can write");
    } else {
      struct stat status {};
      if (fstatat(judged.handle, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (faccessat(judged.handle, ".", W_OK, AT_EACCESS) == 0) {
          found("LOG_FILE " + settings.logFile + " (made at the first start)");
        } else {
          refused("LOG_FILE " + settings.logFile + " cannot be made", "let the runner write " + directory);
        }
      } else if (!S_ISREG(status.st_mode) || status.st_uid != run.runner) {
        const passwd* owner = getpwuid(status.st_uid);
        refused("LOG_FILE " + settings.logFile + " is not a regular file of the runner's (uid " +
                    std::to_string(run.runner) + ")",
                S_ISREG(status.st_mode) && owner != nullptr && run.runner == 0
                    ? std::string("run the cycle as its owner: runuser -u ") + owner->pw_name + " -- " + programName
                    : "remove it, or give it to the runner");
      } else if (faccessat(judged.handle, name.c_str(), W_OK, AT_EACCESS) != 0) {
        refused("LOG_FILE " + settings.logFile + " cannot be opened for writing", "chmod u+w " + settings.logFile);
      } else {
        found("LOG_FILE " + settings.logFile);
      }
      close(judged.handle);
    }
  }
  if (run.work >= 0) {
    for (const char* fileName : {lockName, stateName, noteName}) {
      try {
        checkOwnFile(run, fileName, "the cycle's file", workPath(run, fileName));
      } catch (const CycleFailure& failure) {
        refused(failure.text, std::string("remove ") + workPath(run, fileName) + " once no cycle runs");
      }
    }
  }
  struct Program {
    const char* setting;
    std::vector<std::string> words;
    bool needed;
  };
  const Program programs[] = {
      {"TOSS", settings.toss, true},
      {"SCAN", settings.scan, true},
      {"ROBOT", settings.robot, true},
      {"DRAVOLK", {settings.dravolk}, true},
      {"DRAVOLK_UNSENT", {settings.dravolkUnsent}, settings.clearSentAfterToss},
      {"RENUMBER_COMMAND", settings.renumberCommand, settings.renumber},
  };
  for (const Program& program : programs) {
    if (!program.needed || program.words.empty()) continue;
    if (const auto path = findProgram(program.words[0])) {
      found(std::string(program.setting) + ": " + *path);
    } else {
      refused(std::string(program.setting) + ": " + program.words[0] + " is not found or cannot be run",
              "install it, or name it with its full path in the settings");
    }
  }
  if (settings.clearSentAfterToss) {
    for (const std::string& address : tosserAddresses(settings)) {
      if (std::find(settings.nodeAddresses.begin(), settings.nodeAddresses.end(), address) ==
          settings.nodeAddresses.end()) {
        warned("the tosser's AKA " + address + " is not in NODE_ADDRESSES: its mail to the robot stays Sent and is never handled");
      }
    }
  }
  writeAll(1, out + (refusals == 0 ? "a start would run\n" : std::to_string(refusals) + " refused: a start would not run\n"));
  return refusals == 0 ? exitStatus::done : exitStatus::refused;
}

int runStart(CycleRun& run) {
  run.runner = geteuid();
  const passwd* entry = getpwuid(run.runner);
  run.runnerName = entry != nullptr ? entry->pw_name : std::to_string(run.runner);
  if (run.mode == Mode::check) return runCheck(run);
  if (run.mode == Mode::status) {
    run.quiet = true;
    try {
      run.settings = readSettings(run);
      openWorkAndNetmail(run);
    } catch (const CycleFailure& failure) {
      toStandardError(failure.text);
      return failure.status;
    }
    return printStatus(run);
  }
  run.settings = readSettings(run);
  openWorkAndNetmail(run);
  openLog(run);
  takeLock(run);
  // The files that only the lock's holder writes.
  for (const char* name : {stateName, stateNewName, outputName, noteName}) {
    checkOwnFile(run, name, "the cycle's file", workPath(run, name));
  }
  readState(run);

  if (run.mode == Mode::clear) {
    if (!run.state) {
      writeAll(1, std::string(programName) + ": nothing to clear; no cycle is stopped\n");
      return exitStatus::done;
    }
    const std::string label = stepLabel(run, run.state->at);
    run.state->attempts = 0;
    run.state->running = false;
    if (!writeState(run)) refuseRun(run, "cannot write " + workPath(run, stateName));
    say(run, "cleared by " + run.runnerName + ": the next start resumes at " + label);
    writeAll(1, std::string(programName) + ": cleared; the next start resumes at " + label + "\n");
    return exitStatus::done;
  }

  prepareStepSignals();
  // What a killed cycle left running goes first (also a toss or scan of a
  // held start, which records its group beside the held step).
  if (run.state && run.state->group != 0) {
    if (endLeftOverGroup(run.state->group, run.state->groupStart)) {
      say(run, "ended process group " + std::to_string(run.state->group) + ", left running by the last cycle");
    }
    run.state->group = 0;
    run.state->groupStart = 0;
    if (!run.state->running && !writeState(run)) refuseRun(run, "cannot write " + workPath(run, stateName));
  }
  if (run.state && run.state->running) {
    // The last cycle ended without a word (killed outright, or the machine
    // went down): that is no failed attempt.
    run.state->running = false;
    run.state->group = 0;
    run.state->groupStart = 0;
    say(run, "the last cycle (at " + stepLabel(run, run.state->at) + ") ended without recording a stop");
    if (!writeState(run)) refuseRun(run, "cannot write " + workPath(run, stateName));
  }
  if (run.state && (run.state->at.step == Step::robot || run.state->at.step == Step::tweek)) {
    const int count = static_cast<int>(run.settings.robotConfigs.size());
    if (run.state->at.index < 1 || run.state->at.index > count) {
      refuseRun(run, std::string("the stopped cycle was at ") + stepWord(run.state->at.step) + " " +
                         std::to_string(run.state->at.index) + ", but ROBOT_CONFIGS has " + std::to_string(count) +
                         " configurations; put them back as they were");
    }
  }
  if (run.state && run.state->stoppedAt == 0) {
    // A record of the sh program's has no time of its stop: a hold counts from now.
    run.state->stoppedAt = std::time(nullptr);
    if (!writeState(run)) refuseRun(run, "cannot write " + workPath(run, stateName));
  }
  const StartPlan plan = planStart(run.state, StartFacts{run.settings.resumeAttempts, run.settings.holdRetry,
                                                         static_cast<long>(std::time(nullptr)), listExists(run),
                                                         run.settings.clearSentAfterToss});
  if (plan.kind == StartKind::held) runHeld(run, plan);

  writeLockOwner(run);
  if (!say(run, "cycle starts as " + run.runnerName + " in " + run.settings.workDir)) {
    toStandardError("LOG_FILE " + run.settings.logFile + " cannot be written; the cycle stops before the toss");
    writeSystemLog("LOG_FILE " + run.settings.logFile + " cannot be written; the cycle stops before the toss", true);
    return exitStatus::refused;
  }
  // A resumed cycle is followed by a whole one: the start that found the
  // stop may have brought mail of its own.
  if (plan.kind == StartKind::resume) runCycle(run, plan);
  for (;;) {
    removeNote(run);
    runCycle(run, StartPlan{});
    if (noteExists(run)) continue;
    // A start that handed over just before the lock is let go is taken up
    // here: its note is seen after the release, and the lock taken again
    // unless that start (or another) took it.
    // What is left is removed before the lock goes.
    unlinkat(run.work, outputName, 0);
    unlinkat(run.work, stateNewName, 0);
    run.lockTaken = false;
    releaseCycleLock(run.lock);
    if (!noteExists(run)) break;
    if (tryCycleLock(run.lock) != CycleLockState::taken) break;
    run.lockTaken = true;
    writeLockOwner(run);
  }
  return exitStatus::done;
}

// binkd waits for its hook: the cycle goes on in a session of its own.
void detach() {
  const pid_t child = fork();
  if (child < 0) std::exit(exitStatus::stopped);
  if (child > 0) std::exit(exitStatus::done);
  setsid();
  const int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (null > 2) close(null);
  }
}

}  // namespace
}  // namespace dravolk::cycle

int main(int argc, char** argv) {
  using namespace dravolk::cycle;
  // Every file the cycle makes (lock, state, note, log) is the runner's alone;
  // the steps get STEP_UMASK.
  umask(077);
  signal(SIGPIPE, SIG_IGN);
  CycleRun run;
  if (argc > 2) {
    writeAll(2, usageText);
    return exitStatus::refused;
  }
  if (argc == 2) {
    const std::string option = argv[1];
    if (option == "--clear") {
      run.mode = Mode::clear;
    } else if (option == "--status") {
      run.mode = Mode::status;
    } else if (option == "--check") {
      run.mode = Mode::check;
    } else if (option == "--detach") {
      detach();
    } else if (option == "--help" || option == "-h") {
      writeAll(1, usageText);
      return exitStatus::done;
    } else {
      writeAll(2, usageText);
      return exitStatus::refused;
    }
  }
  int status = exitStatus::done;
  try {
    status = runStart(run);
  } catch (const CycleFailure& failure) {
    if (!failure.reported) {
      toStandardError(failure.text);
      if (run.log >= 0) say(run, failure.text); else dravolk::writeSystemLog(failure.text, true);
    }
    status = failure.status;
  }
  if (run.work >= 0 && run.lockTaken) {
    unlinkat(run.work, outputName, 0);
    unlinkat(run.work, stateNewName, 0);
  }
  return status;
}
