// The cycle's files: standard error, the log and the system log; the
// settings file; WORK_DIR, NETMAIL_DIR and the log judged; the record of
// the step reached.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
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
#include <string_view>
#include <vector>

#include "cycle/cycle_run.h"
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
  char stamp[64];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &local);
  return writeAllOrFail(run.log, std::string(stamp) + " " + programName + "[" + std::to_string(getpid()) + "]: " +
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

std::string runnerAdvice(const CycleRun& run, uid_t owner) {
  if (run.runner != 0) return {};
  const passwd* entry = getpwuid(owner);
  return entry != nullptr ? std::string(" (as its owner: runuser -u ") + entry->pw_name + " -- dravolk-cycle)" : "";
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
  const std::string conf = named != nullptr ? named : "/etc/dravolk/cycle.conf";
  std::vector<std::pair<std::string, RawSetting>> lines;
  struct stat status {};
  if (!conf.empty() && (named != nullptr || lstat(conf.c_str(), &status) == 0)) {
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
                           ", not to the runner (uid " + std::to_string(run.runner) + ")");
      default:
        refuseRun(run, "LOG_FILE " + logFile + " cannot be opened for writing");
    }
    run.log = file.handle;
  }
  struct stat socket {};
  run.syslog = settings.syslog && stat("/dev/log", &socket) == 0 && S_ISSOCK(socket.st_mode);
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
    unlinkat(run.work, stateNewName, 0);
    return false;
  };
  unlinkat(run.work, stateNewName, 0);
  errno = 0;
  const JudgedFile file = openJudgedFile(run.work, stateNewName, FileUse::readWriteCreate, false, false);
  if (file.verdict != FileVerdict::opened) return failed(errno != 0 ? errno : EACCES);
  const std::string text = writeStateText(*run.state);
  errno = 0;
  const bool wrote = writeAllOrFail(file.handle, text) && (!durable || fsync(file.handle) == 0);
  const int error = errno != 0 ? errno : EIO;
  close(file.handle);
  if (!wrote) return failed(error);
  if (renameat(run.work, stateNewName, run.work, stateName) != 0) return failed(errno);
  return true;
}

void removeState(CycleRun& run) {
  unlinkat(run.work, stateName, 0);
  run.state.reset();
}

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
  const JudgedFile file = openJudgedFile(run.work, listName, FileUse::read, false, false);
  if (file.verdict != FileVerdict::opened) return false;
  std::string text = readWhole(file.handle);
  close(file.handle);
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }), text.end());
  return text != "NONE";
}

std::string timeText(long seconds) {
  char text[64];
  const std::time_t stamp = seconds;
  std::tm local{};
  localtime_r(&stamp, &local);
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  return text;
}

}  // namespace dravolk::cycle
