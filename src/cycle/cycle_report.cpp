// --status and --check: what a sysop reads at a glance, and a start's
// judgement of every setting, path and program, changing nothing.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "cycle/cycle_run.h"
#include "platform/cycle_lock.h"
#include "platform/path_trust.h"

namespace dravolk::cycle {

namespace {

// The last lines of the log (the runner's file, read only), for the last cycle.
std::vector<std::string> lastLogLines(const CycleRun& run) {
  // Each failure on the way returns the empty list, so printStatus leaves out its "last cycle"
  // line and goes on.
  std::vector<std::string> lines;
  const std::string& logFile = run.settings.logFile;
  if (logFile == "-" || !isAbsolutePath(logFile)) return lines;
  const auto [directory, name] = splitPath(logFile);
  const JudgedDirectory judged = openJudgedDirectory(directory, "/");
  if (judged.handle < 0) return lines;
  // The file is opened by its name inside the directory just judged, and its own handle stays good
  // after the directory's is closed.
  const JudgedFile file = openJudgedFile(judged.handle, name, FileUse::read, false, false);
  close(judged.handle);
  if (file.verdict != FileVerdict::opened) return lines;
  const long long size = lookAtHandle(file.handle).size;
  constexpr long long tail = 256 * 1024;
  // Only the last 262144 bytes are read: a log of 300000 bytes is read from offset 37856. The
  // first line may then be cut short, and a cycle that began before the tail is told without its
  // start.
  if (size > tail) lseek(file.handle, static_cast<off_t>(size - tail), SEEK_SET);
  const std::string text = readWhole(file.handle);
  close(file.handle);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line with no newline runs to the end of the text; start then passes the size and ends
    // the loop. A closing newline adds no empty line.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// "2027-01-04T08:32:55+0000 dravolk-cycle[28142]: text" -> (stamp, pid, text).
struct LogLine {
  // The pid stays text: it is only compared, to match the end of a cycle with its own start.
  std::string stamp, pid, text;
};
std::optional<LogLine> splitLogLine(const std::string& line) {
  // Each search starts where the one before ended, so the marks must come in this order. A search
  // that starts from npos finds nothing, so one test after all three is enough.
  const std::size_t space = line.find(' ');
  const std::size_t open = line.find('[', space);
  const std::size_t close = line.find("]: ", open);
  if (space == std::string::npos || open == std::string::npos || close == std::string::npos) return std::nullopt;
  // In the sample line the pid is the 28142 between the brackets, and the 3 skips the bytes of "]:
  // ".
  return LogLine{line.substr(0, space), line.substr(open + 1, close - open - 1), line.substr(close + 3)};
}

// Gives -1 when the list cannot be opened, apart from 0 for a list that holds no entry;
// printStatus words the two differently while a record stands.
int countListed(const CycleRun& run) {
  const JudgedFile file = openJudgedFile(run.work, listName, FileUse::read, false, false);
  if (file.verdict != FileVerdict::opened) return -1;
  const std::string text = readWhole(file.handle);
  close(file.handle);
  // One entry a line: a netmail path may have blanks in it.
  int count = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    // Without this a list with CR LF line ends would count "NONE\r" and lines holding only "\r" as
    // messages.
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    // Blank lines and the bare word NONE are no entries: "a.msg\r\n\r\nNONE\r\n" counts 1.
    if (line.find_first_not_of(" \t") != std::string::npos && line != "NONE") ++count;
  }
  return count;
}

}  // namespace

// --status: what the node's cycle is doing, in a few lines; changes nothing.
int printStatus(CycleRun& run) {
  // The answer is gathered in out and written once at the end. The exit status comes from the lock
  // and the record alone: running and idle give done, and the log, list and room lines below never
  // change it.
  const Settings& settings = run.settings;
  std::string out;
  int status = exitStatus::done;
  bool running = false;
  {
    // Only looked at: a lock taken for a moment would send a start away.
    const JudgedFile lock = openJudgedFile(run.work, lockName, FileUse::read, false, false);
    // A lock file that cannot be opened counts as no cycle running.
    if (lock.verdict == FileVerdict::opened) {
      running = cycleRuns(lock.handle);
      close(lock.handle);
    }
  }
  readState(run);
  if (running) {
    out += "running";
    if (run.state) {
      // A zero time means that none is known, so no date is printed for it.
      if (run.state->since != 0) out += " since " + timeText(run.state->since);
      out += ", at " + stepLabel(run, run.state->at);
    }
    out += "\n";
  } else if (!run.state) {
    out += "idle\n";
  } else {
    // The change below stays in memory, as nothing here writes the record back.
    StateRecord& state = *run.state;
    // A record of the sh program's has no time of its stop: a hold counts from now.
    if (state.stoppedAt == 0) state.stoppedAt = std::time(nullptr);
    // The plan is asked for its words only: where the next start would go on and when a held step
    // is tried again. Nothing here carries it out.
    const StartPlan plan = planStart(run.state, StartFacts{settings.resumeAttempts, settings.holdRetry,
                                                           static_cast<long>(std::time(nullptr)), listExists(run),
                                                           settings.clearSentAfterToss});
    const std::string last = state.status.empty() ? "unknown" : state.status;
    // The toss is named only when the plan goes back to the first step from a later one. A record
    // that already stands at the first step simply resumes there.
    const std::string goesOn = plan.resumeAt == firstStep() && state.at != firstStep()
                                   ? "the next start runs the cycle again from the toss"
                                   : "the next start resumes there";
    // The record says running but the lock did not, so that cycle ended without writing its stop.
    // This case comes before the count of attempts, so such a record is told as stopped even at
    // the limit.
    if (state.running) {
      out += "stopped at " + stepLabel(run, state.at) + ": the last cycle ended without recording a stop; " + goesOn + "\n";
      status = exitStatus::stopped;
    } else if (state.attempts >= settings.resumeAttempts) {
      // With RESUME_ATTEMPTS=3, a record of 3 failed attempts is held, and one of 2 is told below
      // as "2 of 3 attempts failed".
      out += "held at " + stepLabel(run, state.at) + ": it failed " + std::to_string(state.attempts) +
             " times (last status " + last + "); tried again by itself from " + timeText(plan.nextRetryAt) +
             ", or at once after the cause is mended and '" + programName + " --clear' is run\n";
      status = exitStatus::held;
    } else {
      out += "stopped at " + stepLabel(run, state.at) + " (" + std::to_string(state.attempts) + " of " +
             std::to_string(settings.resumeAttempts) + " attempts failed, last status " + last + ")" +
             (state.stoppedAt != 0 ? " since " + timeText(state.stoppedAt) : "") + "; " + goesOn + "\n";
      status = exitStatus::stopped;
    }
  }
  // The last cycle, from the log.
  const std::vector<std::string> lines = lastLogLines(run);
  // Walks from the newest line back, so the first end found is the last cycle's. The test comes
  // before the decrement: 3 lines give 2, 1, 0, and an empty log gives no turn at all, though the
  // index is unsigned.
  for (std::size_t at = lines.size(); at-- > 0;) {
    const std::optional<LogLine> end = splitLogLine(lines[at]);
    if (!end || !(end->text.starts_with("cycle done: ") || end->text.starts_with("stopped"))) continue;
    std::string started;
    for (std::size_t before = at; before-- > 0;) {
      const std::optional<LogLine> begin = splitLogLine(lines[before]);
      // The start must bear the pid of the end, so lines that another process wrote in between are
      // passed over. When none is found, started stays empty and only the end is told.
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
  // A list that is there but empty is told as 0 messages while a record exists, since a cycle is
  // then still under way or stopped.
  if (listed < 0 || (listed == 0 && !run.state)) {
    out += "list: none pending\n";
  } else {
    out += "list: " + std::to_string(listed) + " messages listed";
    // The index counts from 1 and names the configuration now at work, so those before it are
    // done: at index 3 of 3, "2 of 3" is printed.
    if (run.state && (run.state->at.step == Step::robot || run.state->at.step == Step::tweek)) {
      out += "; " + std::to_string(run.state->at.index - 1) + " of " + std::to_string(settings.robotConfigs.size()) +
             " configurations have handled them";
    } else if (run.state && run.state->at.step == Step::finalPass) {
      out += "; all " + std::to_string(settings.robotConfigs.size()) + " configurations have handled them";
    }
    out += "\n";
  }
  // When the free room is not known the line is left out, rather than a figure of 0 that would
  // read as a full disk.
  if (const std::optional<unsigned long long> room = freeKilobytes(run.netmail)) {
    const unsigned long long freeKb = *room;
    out += "free room: " + std::to_string(freeKb) + " KB (MIN_FREE_KB " + std::to_string(settings.minFreeKb) + ")" +
           (freeKb < static_cast<unsigned long long>(settings.minFreeKb) ? ": too little, the toss waits" : "") + "\n";
  }
  // The warning needs a number above the limit: with NUMBER_WARNING=30000, 30000 passes and 30001
  // asks for renumbering.
  const long highest = lookAtNetmail(run).highest;
  out += "highest message number: " + std::to_string(highest) + " (NUMBER_WARNING " +
         std::to_string(settings.numberWarning) + ")" + (highest > settings.numberWarning ? ": renumber the area" : "") +
         "\n";
  writeAll(1, out);
  return status;
}

namespace {

// The AKA lines of crashmail's settings, where the toss names them.
std::vector<std::string> tosserAddresses(const Settings& settings) {
  // The list stays empty when TOSS has no SETTINGS word or its file cannot be opened; runCheck
  // then has nothing to compare and gives no warning.
  std::vector<std::string> addresses;
  // The bound keeps one word free for the path after SETTINGS, and adding to at, not subtracting
  // from the size, keeps an empty command from wrapping round. Only the first SETTINGS counts, as
  // each way out of the body breaks the loop.
  for (std::size_t at = 0; at + 1 < settings.toss.size(); ++at) {
    if (settings.toss[at] != "SETTINGS") continue;
    const auto [directory, name] = splitPath(settings.toss[at + 1]);
    const JudgedDirectory judged = openJudgedDirectory(directory, currentDirectory());
    if (judged.handle < 0) break;
    const JudgedFile file = openJudgedFile(judged.handle, name, FileUse::read, true, false);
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
        // NODE_ADDRESSES takes no domain, so it is cut off before the comparison: 2:280/1@fidonet
        // becomes 2:280/1.
        if (const std::size_t domain = address.find('@'); domain != std::string::npos) address.resize(domain);
        addresses.push_back(address);
      }
      start = end + 1;
    }
    break;
  }
  return addresses;
}

}  // namespace

// --check: every setting, path and program as a start would judge them,
// with what to do about each refusal; changes nothing.
int runCheck(CycleRun& run) {
  // Set before the first call that can refuse, because the refusals are collected in out here.
  run.quiet = true;
  std::string out;
  int refusals = 0;
  // These three build the answer line by line. Only refused raises the count, so a warning never
  // changes the verdict or the exit status.
  auto found = [&](const std::string& line) { out += "ok: " + line + "\n"; };
  auto refused = [&](const std::string& line, const std::string& mend) {
    out += "refused: " + line + "\n  mend: " + mend + "\n";
    ++refusals;
  };
  auto warned = [&](const std::string& line) { out += "warning: " + line + "\n"; };
  const char* named = std::getenv("DRAVOLK_CYCLE_CONF");
  // Used for the wording only. A variable that is set but empty gives an empty name, shown as "(no
  // file)".
  const std::string conf = named != nullptr ? named : defaultSettingsFile();
  try {
    run.settings = readSettings(run);
    found("the settings" + (conf.empty() ? std::string(" (no file)") : " in " + conf));
  } catch (const CycleFailure& failure) {
    refused(failure.text, "correct the file or the environment; man dravolk-cycle lists every setting");
    // Nothing further can be judged without settings, so the check ends here; the later refusals
    // let it go on, to show as many as it can in one run.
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
    // Looks once more at WORK_DIR to give a better remedy: when root runs the check and the
    // directory has another owner with a known name, running as that owner is the way, not a
    // chown.
    const EntryFacts status = lookAtTarget(settings.workDir);
    if (status.exists && status.owner != run.runner) {
      const std::string owner = userName(status.owner);
      if (!owner.empty() && run.runner == 0) {
        mend = "run the cycle as the owner of WORK_DIR: runuser -u " + owner + " -- " + programName;
      }
    }
    refused(failure.text, mend);
  }
  if (settings.logFile != "-") {
    const auto [directory, name] = splitPath(settings.logFile);
    JudgedDirectory judged;
    // A relative path leaves judged as it was made, with no refusal text, and the empty text picks
    // the message about absolute paths below.
    if (isAbsolutePath(settings.logFile)) judged = openJudgedDirectory(directory, "/");
    if (judged.handle < 0) {
      refused(judged.refusal.empty() ? "LOG_FILE is an absolute path or -, not '" + settings.logFile + "'"
                                     : "LOG_FILE is refused: " + judged.refusal,
              "put the log in a directory of root's or the runner's that no one else can write");
    } else {
      const EntryFacts status = lookAtEntry(judged.handle, name);
      if (!status.exists) {
        // A log not there yet is no refusal if the runner may write its directory; the check only
        // asks and does not make the file.
        if (mayWrite(judged.handle, ".")) {
          found("LOG_FILE " + settings.logFile + " (made at the first start)");
        } else {
          refused("LOG_FILE " + settings.logFile + " cannot be made", "let the runner write " + directory);
        }
      } else if (!status.regular || status.owner != run.runner) {
        const std::string owner = userName(status.owner);
        refused("LOG_FILE " + settings.logFile + " is not a regular file of the runner's (uid " +
                    std::to_string(run.runner) + ")",
                status.regular && !owner.empty() && run.runner == 0
                    ? "run the cycle as its owner: runuser -u " + owner + " -- " + programName
                    : "remove it, or give it to the runner");
      } else if (!mayWrite(judged.handle, name)) {
        refused("LOG_FILE " + settings.logFile + " cannot be opened for writing", "chmod u+w " + settings.logFile);
      } else {
        found("LOG_FILE " + settings.logFile);
      }
      close(judged.handle);
    }
  }
  // The cycle's own files can be looked at only through an open WORK_DIR. Each name has its own
  // try, so one bad file does not hide the next.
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
  // The two DRAVOLK programs are single paths that may hold blanks, so each becomes a list of one
  // word. The last field ties a program to its switch: one that is switched off is not looked for.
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
    // Only the first word is looked up; the arguments after it, such as the tosser's settings
    // file, are not judged here.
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

}  // namespace dravolk::cycle
