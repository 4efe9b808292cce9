// The cycle's files: standard error, the log and the system log; the
// settings file; WORK_DIR, NETMAIL_DIR and the log judged; the record of
// the step reached.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "cycle/cycle_run.h"
#include "cycle/cycle_upgrade.h"
#include "platform/path_trust.h"
#include "platform/system_log.h"

namespace dravolk::cycle {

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
[[noreturn]] void refuseRun(CycleRun& run, const std::string& text, int status) {
  if (run.quiet) throw CycleFailure{status, text, false};
  toStandardError(text);
  if (run.log >= 0) {
    say(run, "refused: " + text);
  } else {
    writeSystemLog("refused: " + text, true);
  }
  throw CycleFailure{status, text, true};
}

namespace {

std::string runnerAdvice(const CycleRun& run, std::uint32_t owner) {
  if (run.runner != 0) return {};
  const std::string name = userName(owner);
  return !name.empty() ? " (as its owner: runuser -u " + name + " -- dravolk-cycle)" : "";
}

// A root start refused a path that its owner may use: the advice names that owner.
std::string runnerAdviceFor(const CycleRun& run, const std::string& path) {
  if (run.runner != 0) return {};
  const EntryFacts facts = lookAtPath(path);
  return facts.exists && facts.owner != 0 ? runnerAdvice(run, facts.owner) : "";
}

}  // namespace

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
  refuseBatchCycleSettings(run, conf, named != nullptr);
  std::vector<std::pair<std::string, RawSetting>> lines;
  // The default file is skipped only when it is not there: one that cannot
  // be looked at is refused, never taken for absent.
  const EntryFacts found = conf.empty() || named != nullptr ? EntryFacts{} : lookAtPath(conf);
  if (!conf.empty() && (named != nullptr || found.exists || found.unknown)) {
    const auto [directory, name] = splitPath(conf);
    const JudgedDirectory judged = openJudgedDirectory(directory, currentDirectory());
    if (judged.handle < 0) refuseRun(run, "the settings file " + conf + " is refused: " + judged.refusal);
    const JudgedFile file = openJudgedFile(judged.handle, name, FileUse::read, true, true);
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

void openWorkAndNetmail(CycleRun& run) {
  const Settings& settings = run.settings;
  if (!isAbsolutePath(settings.workDir)) refuseRun(run, "WORK_DIR is an absolute path, not '" + settings.workDir + "'");
  JudgedDirectory work = openJudgedDirectory(settings.workDir, "/");
  if (work.handle < 0) refuseRun(run, "WORK_DIR is refused: " + work.refusal + runnerAdviceFor(run, settings.workDir));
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
}

// The log, opened for appending: only a regular file of the runner's.
void openLog(CycleRun& run) {
  const Settings& settings = run.settings;
  const std::string& logFile = settings.logFile;
  if (logFile == "-") {
    // By hand: the log on standard output.
    run.log = duplicateStandardOutput();
    if (run.log < 0) refuseRun(run, "standard output cannot take the log");
  } else {
    if (!isAbsolutePath(logFile)) refuseRun(run, "LOG_FILE is an absolute path or -, not '" + logFile + "'");
    const auto [directory, name] = splitPath(logFile);
    const JudgedDirectory logDir = openJudgedDirectory(directory, "/");
    if (logDir.handle < 0) refuseRun(run, "LOG_FILE is refused: " + logDir.refusal + runnerAdviceFor(run, directory));
    const JudgedFile file = openJudgedFile(logDir.handle, name, FileUse::append, false, false);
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
                           ", not to the runner (uid " + std::to_string(run.runner) + ")" +
                           runnerAdvice(run, file.owner));
      default:
        refuseRun(run, "LOG_FILE " + logFile + " cannot be opened for writing");
    }
    run.log = file.handle;
  }
  run.syslog = settings.syslog && systemLogAvailable();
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
  const JudgedFile file = openJudgedFile(run.work, stateName, FileUse::read, false, false);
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
bool writeState(CycleRun& run, bool durable) {
  // Why it failed, for the line that says so (a full disk above all).
  auto failed = [&](int error) {
    run.stateWriteError = std::strerror(error);
    removeEntry(run.work, stateNewName);
    return false;
  };
  removeEntry(run.work, stateNewName);
  errno = 0;
  const JudgedFile file = openJudgedFile(run.work, stateNewName, FileUse::readWriteCreate, false, false);
  if (file.verdict != FileVerdict::opened) return failed(errno != 0 ? errno : EACCES);
  const std::string text = writeStateText(*run.state);
  errno = 0;
  const bool wrote = writeAllOrFail(file.handle, text) && (!durable || syncFile(file.handle));
  const int error = errno != 0 ? errno : EIO;
  close(file.handle);
  if (!wrote) return failed(error);
  if (!replaceEntry(run.work, stateNewName, stateName)) return failed(errno);
  // The new name must be on the disk before the step acts: after a power cut
  // an older record would rerun a Tweek over marks the next robot had made.
  if (durable && !syncDirectory(run.work)) return failed(errno != 0 ? errno : EIO);
  return true;
}

void removeState(CycleRun& run) {
  removeEntry(run.work, stateName);
  run.state.reset();
}

NetmailFacts lookAtNetmail(const CycleRun& run) {
  NetmailFacts facts;
  for (const ListedEntry& entry : listDirectory(run.netmail)) {
    const std::string& name = entry.name;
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
    if (entry.regular && entry.size == 0) facts.empty.push_back(run.settings.netmailDir + "/" + name);
  }
  std::sort(facts.empty.begin(), facts.empty.end());
  return facts;
}

bool listExists(const CycleRun& run) { return lookAtEntry(run.work, listName).exists; }

bool listPending(const CycleRun& run) {
  const JudgedFile file = openJudgedFile(run.work, listName, FileUse::read, false, false);
  if (file.verdict != FileVerdict::opened) return false;
  std::string text = readWhole(file.handle);
  close(file.handle);
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }), text.end());
  return text != "NONE";
}

std::string timeText(long long seconds) { return logTimeStamp(seconds); }

}  // namespace dravolk::cycle
