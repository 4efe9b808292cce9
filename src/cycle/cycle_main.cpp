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
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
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
    "usage: dravolk-cycle [--clear | --detach | --help]\n"
    "  (no option)  run one cycle: toss, Init, the robot per configuration, K or R, scan\n"
    "  --clear      allow a held cycle to try its step again (after the cause is mended)\n"
    "  --detach     start the cycle in the background and return at once (binkd's hook)\n"
    "  --help       this text\n"
    "Settings: /etc/dravolk/cycle.conf, or the file in DRAVOLK_CYCLE_CONF; the\n"
    "environment wins over the file. See man dravolk-cycle.\n";

enum class Mode { cycle, clear };

// The one record of a start, made in main and handed down.
struct CycleRun {
  Mode mode = Mode::cycle;
  Settings settings;
  std::uint32_t runner = 0;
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
  return writeAllOrFail(run.log, logTimeStamp(std::time(nullptr)) + " " + programName + "[" + std::to_string(getpid()) + "]: " +
                                     line + "\n");
}

// A refusal reaches the log, or the system log where the log is not open.
[[noreturn]] void refuseRun(CycleRun& run, const std::string& text, int status = exitStatus::refused) {
  toStandardError(text);
  if (run.log >= 0) {
    say(run, "refused: " + text);
  } else {
    writeSystemLog("refused: " + text, true);
  }
  throw CycleFailure{status, text, true};
}

std::string runnerAdvice(const CycleRun& run, std::uint32_t owner) {
  if (run.runner != 0) return {};
  const std::string name = userName(owner);
  return !name.empty() ? " (as its owner: runuser -u " + name + " -- dravolk-cycle)" : "";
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
  const std::string conf = named != nullptr ? named : defaultSettingsFile();
  std::vector<std::pair<std::string, RawSetting>> lines;
  if (!conf.empty() && (named != nullptr || lookAtPath(conf).exists)) {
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
  const EntryFacts status = lookAtEntry(run.work, name);
  if (!status.exists) return;
  if (status.symbolicLink) refuseRun(run, what + " " + shown + " is a symbolic link");
  if (!status.regular) refuseRun(run, what + " " + shown + " is not a regular file");
  if (status.owner != run.runner) {
    refuseRun(run, what + " " + shown + " belongs to uid " + std::to_string(status.owner) + ", not to the runner (uid " +
                       std::to_string(run.runner) + ")");
  }
}

void openPaths(CycleRun& run) {
  const Settings& settings = run.settings;
  if (!isAbsolutePath(settings.workDir)) refuseRun(run, "WORK_DIR is an absolute path, not '" + settings.workDir + "'");
  JudgedDirectory work = openJudgedDirectory(settings.workDir, "/");
  if (work.handle < 0) refuseRun(run, "WORK_DIR is refused: " + work.refusal);
  const EntryFacts status = lookAtHandle(work.handle);
  if (!status.exists) refuseRun(run, "WORK_DIR " + settings.workDir + " cannot be read");
  // One runner per node: a cycle as another user (root above all) would
  // leave files that the owner's next cycles cannot use.
  if (status.owner != run.runner) {
    refuseRun(run, "WORK_DIR " + settings.workDir + " belongs to uid " + std::to_string(status.owner) +
                       "; only its owner runs the cycle, not uid " + std::to_string(run.runner) + " (" +
                       run.runnerName + ")" + runnerAdvice(run, status.owner));
  }
  if (!enterDirectory(work.handle)) refuseRun(run, "cannot work in WORK_DIR '" + settings.workDir + "'");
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

  const std::string& logFile = settings.logFile;
  if (logFile == "-") {
    // By hand: the log on standard output.
    run.log = duplicateStandardOutput();
    if (run.log < 0) refuseRun(run, "standard output cannot take the log");
  } else {
    if (!isAbsolutePath(logFile)) refuseRun(run, "LOG_FILE is an absolute path or -, not '" + logFile + "'");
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
  run.syslog = settings.syslog && systemLogAvailable();
}

// --- One cycle at a time -----------------------------------------------------

void writeLockOwner(CycleRun& run) {
  // Who holds the lock, for a person who looks (never read to decide anything).
  const std::string pid = std::to_string(getpid()) + "\n";
  replaceContents(run.lock, pid);
}

void leaveNote(CycleRun& run) {
  checkOwnFile(run, noteName, "the cycle's file", workPath(run, noteName));
  const OpenedFile note = openJudgedFile(run.work, noteName, FileUse::readWriteCreate, false, false);
  if (note.verdict != FileVerdict::opened) refuseRun(run, "cannot leave a note in " + workPath(run, noteName));
  close(note.handle);
}

bool noteExists(const CycleRun& run) { return lookAtEntry(run.work, noteName).exists; }

void removeNote(const CycleRun& run) { removeEntry(run.work, noteName); }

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
  if ((lock.mode & 077) != 0 && !makeRunnersAlone(run.lock)) {
    refuseRun(run, "cannot make " + shown + " the runner's alone");
  }
  CycleLockState state = tryCycleLock(run.lock);
  if (state == CycleLockState::taken) return;
  if (state == CycleLockState::heldByCycle && run.mode == Mode::cycle) {
    // No queue: the running cycle runs once more at its end for this start.
    leaveNote(run);
    // It may have looked for notes for the last time just now.
    if (tryCycleLock(run.lock) == CycleLockState::taken) return;
    say(run, "handed over to the running cycle, which runs again at its end");
    throw CycleFailure{exitStatus::handedOver, {}, true};
  }
  if (!waitForCycleLock(run.lock, run.settings.lockWait)) {
    const std::string holders = describeLockHolders(run.workPhysical + "/" + lockName, run.lock);
    refuseRun(run,
              shown + " has been held for " + std::to_string(run.settings.lockWait) + " seconds" + holders +
                  ", which is not a running cycle; this start stops without touching anything",
              exitStatus::lockHeld);
  }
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
  if (!lookAtEntry(run.work, stateName).exists) return;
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

bool writeState(CycleRun& run) {
  removeEntry(run.work, stateNewName);
  const OpenedFile file = openJudgedFile(run.work, stateNewName, FileUse::readWriteCreate, false, false);
  if (file.verdict != FileVerdict::opened) return false;
  const bool wrote = writeAllOrFail(file.handle, writeStateText(*run.state)) && syncFile(file.handle);
  close(file.handle);
  if (!wrote) {
    dravolk::removeEntry(run.work, stateNewName);
    return false;
  }
  return replaceEntry(run.work, stateNewName, stateName);
}

void removeState(CycleRun& run) {
  removeEntry(run.work, stateName);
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
  removeEntry(run.work, outputName);
  const OpenedFile output = openJudgedFile(run.work, outputName, FileUse::readWriteCreate, false, false);
  if (output.verdict != FileVerdict::opened) failHard(run, "cannot open " + workPath(run, outputName));
  StepCommand command{words, limit, run.settings.stepUmask, output.handle};
  const StartedStep started = startStep(command);
  close(output.handle);
  if (recorded && run.state && started.group > 0) {
    run.state->group = started.group;
    run.state->groupStart = started.leaderStart;
    writeState(run);
  }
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
  std::vector<std::string> empty;
};

NetmailFacts lookAtNetmail(const CycleRun& run) {
  NetmailFacts facts;
  for (const ListedEntry& entry : listDirectory(run.netmail)) {
    const std::string& name = entry.name;
    if (name.size() < 5) continue;
    std::string extension = name.substr(name.size() - 4);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension != ".msg") continue;
    const std::string stem = name.substr(0, name.size() - 4);
    if (!stem.empty() && stem.size() <= 9 && std::all_of(stem.begin(), stem.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      facts.highest = std::max(facts.highest, std::stol(stem));
    }
    if (entry.regular && entry.size == 0) facts.empty.push_back(run.settings.netmailDir + "/" + name);
  }
  std::sort(facts.empty.begin(), facts.empty.end());
  return facts;
}

bool listExists(const CycleRun& run) { return lookAtEntry(run.work, listName).exists; }

bool listPending(const CycleRun& run) {
  const OpenedFile file = openJudgedFile(run.work, listName, FileUse::read, false, false);
  if (file.verdict != FileVerdict::opened) return false;
  std::string text = readWhole(file.handle);
  close(file.handle);
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }), text.end());
  return text != "NONE";
}

void stopBeforeTheTossWhenFull(CycleRun& run) {
  // crashmail on a full disk writes empty messages and deletes the packets.
  const std::optional<unsigned long long> room = freeKilobytes(run.netmail);
  const bool known = room.has_value();
  const unsigned long long freeKb = room.value_or(0);
  if (!known || freeKb < static_cast<unsigned long long>(run.settings.minFreeKb)) {
    const std::string line = "stopped before the toss: the netmail file system has " +
                             (known ? std::to_string(freeKb) : std::string("an unknown number of")) +
                             " KB free, less than MIN_FREE_KB (" + std::to_string(run.settings.minFreeKb) +
                             "); nothing was touched";
    toStandardError(line);
    say(run, line);
    // Nothing ran, so there is nothing to resume.
    if (run.state && run.state->at.step == Step::toss) removeState(run);
    throw CycleFailure{exitStatus::stopped, line, true};
  }
}

void addSummary(CycleRun& run, const std::string& part) { run.summary += ", " + part; }

// Runs one step of the table; returns how it ended (a failure halts).
Outcome runStep(CycleRun& run, Position at) {
  const Settings& settings = run.settings;
  const std::string label = stepLabel(run, at);
  if (const int signal = pendingStopSignal(); signal != 0) {
    enter(run, at);
    halt(run, 128 + signal, label + " was not started: the cycle got " + signalName(signal), false);
  }
  if (at.step == Step::toss) stopBeforeTheTossWhenFull(run);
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
      return Outcome::succeeded;
    case Step::unsent:
      if (auto why = failureOf(result, {0, 1}, "it could not read or write the netmail directory", limitName, limit)) {
        stop(*why);
      }
      addSummary(run, "unsent " + status);
      return Outcome::succeeded;
    case Step::init:
      if (result.status == 0 && !result.timedOut) {
        addSummary(run, "Init 0 (nothing for the robot)");
        return Outcome::nothingListed;
      }
      if (auto why = failureOf(result, {1}, dravolkFailure, limitName, limit)) stop(*why);
      addSummary(run, "Init 1");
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
    writeState(run);
  }
}

// One cycle, from its first step or from the plan of a resumed one.
void runCycle(CycleRun& run, const StartPlan& plan) {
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
                 " of " + std::to_string(settings.resumeAttempts) + ")");
    if (plan.tossFirst) {
      // The list is pending: the toss keeps the tosser's Sent mark, so the
      // robot sees only what Init listed.
      stopBeforeTheTossWhenFull(run);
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
  say(run, "held: the step is tried again by itself from " + logTimeStamp(plan.nextRetryAt) + "; the toss " +
               (plan.tossFirst ? "and" : "waits, only") + " the scan run meanwhile");
  if (plan.tossFirst) runSideStep(run, Step::toss);
  runSideStep(run, Step::scan);
  throw CycleFailure{exitStatus::held, line, true};
}

int runStart(CycleRun& run) {
  run.runner = runnerId();
  run.runnerName = userName(run.runner);
  if (run.runnerName.empty()) run.runnerName = std::to_string(run.runner);
  run.settings = readSettings(run);
  openPaths(run);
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
  if (run.state && run.state->running) {
    // The last cycle ended without a word (killed outright, or the machine
    // went down): what it left running goes first, and it is no failed attempt.
    if (endLeftOverGroup(run.state->group, run.state->groupStart)) {
      say(run, "ended process group " + std::to_string(run.state->group) + ", left running by the last cycle");
    }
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
    releaseCycleLock(run.lock);
    if (!noteExists(run)) break;
    if (tryCycleLock(run.lock) != CycleLockState::taken) break;
    writeLockOwner(run);
  }
  return exitStatus::done;
}

}  // namespace
}  // namespace dravolk::cycle

int main(int argc, char** argv) {
  using namespace dravolk::cycle;
  // Every file the cycle makes (lock, state, note, log) is the runner's alone;
  // the steps get STEP_UMASK.
  dravolk::prepareCycleProcess();
  CycleRun run;
  if (argc > 2) {
    writeAll(2, usageText);
    return exitStatus::refused;
  }
  if (argc == 2) {
    const std::string option = argv[1];
    if (option == "--clear") {
      run.mode = Mode::clear;
    } else if (option == "--detach") {
      // binkd waits for its hook: the cycle goes on in the background.
      if (!dravolk::detachFromCaller()) return exitStatus::stopped;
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
  if (run.work >= 0) {
    dravolk::removeEntry(run.work, outputName);
    dravolk::removeEntry(run.work, stateNewName);
  }
  return status;
}
