// The cycle's steps: each run as the table of cycle_state.h says, under its
// time limit, its outcome judged, a stop recorded; the side steps of a start
// that resumes or is held; the guards around the toss; the counts.
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <deque>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cycle/cycle_run.h"
#include "platform/path_trust.h"
#include "platform/process_runner.h"

namespace dravolk::cycle {

namespace {

// --- The steps ---------------------------------------------------------------

[[noreturn]] void failHard(CycleRun& run, const std::string& line) {
  toStandardError(line);
  say(run, line);
  throw CycleFailure{exitStatus::stopped, line, true};
}

// Records the step that the cycle has reached.
void enter(CycleRun& run, Position at) {
  if (!run.state) run.state = StateRecord{};
  run.state->attempts = attemptsOnEntering(*run.state, at, run.cyclePlan);
  run.state->at = at;
  run.state->running = true;
  run.state->status.clear();
  run.state->group = 0;
  run.state->groupStart = 0;
  run.state->since = run.cycleSince;
  if (at.step == Step::toss) run.state->tossUnfinished = true;
  if (!writeState(run)) {
    failHard(run, "cannot record the step in " + workPath(run, stateName) + " (" + run.stateWriteError + ")");
  }
}

void runSideStep(CycleRun& run, Step step);

// Records the stop at the current step and ends the start. A failure (not
// a stop) is followed by the scan: the replies already written and the
// transit mail leave now, not a whole cycle later.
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
  if (counts && scanAfterFailure(state.at.step)) {
    if (const int signal = pendingStopSignal(); signal != 0) {
      say(run, "no scan after the stop: the cycle got " + signalName(signal));
    } else {
      runSideStep(run, Step::scan);
    }
  }
  throw CycleFailure{exitStatus::stopped, line, true};
}

// A step's console output into the log, its CR removed, the last 200 lines.
void logOutput(CycleRun& run, const std::string& label) {
  const JudgedFile file = openJudgedFile(run.work, outputName, FileUse::read, false, false);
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
    // As the settings would write it: a word with a blank or a quote in quotes.
    std::string line;
    for (const std::string& word : words) {
      std::string shown = word;
      if (word.empty() || word.find_first_of(" \t'\"") != std::string::npos) {
        const char quote = word.find('\'') == std::string::npos ? '\'' : '"';
        shown = quote + word + quote;
      }
      line += (line.empty() ? "" : " ") + shown;
    }
    say(run, label + ": " + line);
  }
  removeEntry(run.work, outputName);
  const JudgedFile output = openJudgedFile(run.work, outputName, FileUse::readWriteCreate, false, false);
  if (output.verdict != FileVerdict::opened) failHard(run, "cannot open " + workPath(run, outputName));
  StepCommand command{words, limit, run.settings.stepUmask, output.handle,
                      !words.empty() && words.front() == run.settings.dravolk};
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

// The step ended with a status of its own: neither a time-out nor a signal ended it.
bool endedByItself(const StepResult& result) {
  return !result.timedOut && result.stopSignal == 0 && !(result.status > 128 && result.status < 193);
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

// crashmail on a full disk writes empty messages and deletes the packets;
// the toss and the side steps do not run with less than MIN_FREE_KB.
std::optional<std::string> tooLittleRoom(const CycleRun& run) {
  const std::optional<unsigned long long> room = freeKilobytes(run.netmail);
  const bool known = room.has_value();
  const unsigned long long freeKb = room.value_or(0);
  if (known && freeKb >= static_cast<unsigned long long>(run.settings.minFreeKb)) return std::nullopt;
  return "the netmail file system has " + (known ? std::to_string(freeKb) : std::string("an unknown number of")) +
         " KB free, less than MIN_FREE_KB (" + std::to_string(run.settings.minFreeKb) + ")";
}

void stopBeforeTheTossWhenFull(CycleRun& run) {
  if (const auto why = tooLittleRoom(run)) {
    const std::string line = "stopped before the toss: " + *why + "; nothing was touched";
    toStandardError(line);
    say(run, line);
    // Nothing ran, so there is nothing to resume.
    if (run.state && run.state->at.step == Step::toss) removeState(run);
    throw CycleFailure{exitStatus::stopped, line, true};
  }
}

// A toss that was cut off (crashmail killed while it wrote a message) leaves
// an empty message, while the packet it came from is kept and tossed again
// whole. Such a file holds no mail; it is set aside under another name, kept
// for the sysop, so that the guard before Init does not stop every cycle.
void setAsideWhatACutTossLeft(CycleRun& run) {
  if (!run.state || !run.state->tossUnfinished) return;
  for (const std::string& shown : lookAtNetmail(run).empty) {
    const std::string name = shown.substr(shown.find_last_of('/') + 1);
    const std::string aside = name + ".empty";
    const EntryFacts facts = lookAtEntry(run.netmail, name);
    if (!facts.exists || !facts.regular || facts.size != 0) continue;
    if (replaceEntry(run.netmail, name, aside)) {
      say(run, "set aside " + shown + " as " + aside +
                   ": an empty message left by a toss that was cut off; its packet is tossed again");
    }
  }
}

// A busy file that the tosser left before the last boot is stale: no
// tosser of this boot holds it, and the tosser would wait for it for ever.
void removeStaleBusyFile(CycleRun& run) {
  const std::string& busy = run.settings.tossBusyFile;
  if (busy.empty() || !isAbsolutePath(busy)) return;
  const auto [directory, name] = splitPath(busy);
  const EntryFacts status = lookAtPath(busy);
  if (!status.exists) return;
  const long long booted = bootTime();
  if (booted == 0 || status.modified >= booted) return;
  const JudgedDirectory judged = openJudgedDirectory(directory, "/");
  if (judged.handle < 0) {
    say(run, "the tosser's busy file " + busy + " is from before the last boot, but it is not removed: " +
                 judged.refusal);
    return;
  }
  // Judged again on the directory it is removed from.
  const EntryFacts again = lookAtEntry(judged.handle, name);
  if (again.exists && again.regular && again.modified < booted && removeEntry(judged.handle, name)) {
    say(run, "removed the tosser's busy file " + busy + " (from " + timeText(again.modified) +
                 ", before the last boot): no tosser holds it");
  }
  close(judged.handle);
}

void addSummary(CycleRun& run, const std::string& part) { run.summary += ", " + part; }

std::string readOutput(const CycleRun& run) {
  const JudgedFile file = openJudgedFile(run.work, outputName, FileUse::read, false, false);
  if (file.verdict != FileVerdict::opened) return {};
  std::string text = readWhole(file.handle);
  close(file.handle);
  return text;
}

std::vector<std::string> linesStarting(const std::string& text, std::initializer_list<std::string_view> prefixes) {
  std::vector<std::string> found;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line = std::string_view(text).substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    for (std::string_view prefix : prefixes) {
      if (line.starts_with(prefix)) {
        found.emplace_back(line);
        break;
      }
    }
    at = end + 1;
  }
  return found;
}

// Each line once: those told by the last run are not told again while they
// last; one that went and comes back is told again.
void tellOnce(CycleRun& run, const std::string& label, const std::vector<std::string>& lines) {
  std::string told;
  const JudgedFile file = openJudgedFile(run.work, toldName, FileUse::read, false, false);
  if (file.verdict == FileVerdict::opened) {
    told = readWhole(file.handle);
    close(file.handle);
  }
  const std::vector<std::string> toldList = linesStarting(told, {""});
  const std::set<std::string> toldLines(toldList.begin(), toldList.end());
  std::string now;
  for (const std::string& line : lines) {
    if (toldLines.count(line) == 0) say(run, label + "| " + line);
    now += line + "\n";
  }
  if (now == told) return;
  if (now.empty()) {
    removeEntry(run.work, toldName);
    return;
  }
  removeEntry(run.work, toldNewName);
  const JudgedFile fresh = openJudgedFile(run.work, toldNewName, FileUse::readWriteCreate, false, false);
  if (fresh.verdict != FileVerdict::opened) return;
  const bool wrote = writeAllOrFail(fresh.handle, now);
  close(fresh.handle);
  if (!wrote || !replaceEntry(run.work, toldNewName, toldName)) removeEntry(run.work, toldNewName);
}

// The numbers of the messages in DV.$$$ (its entries end in N.MSG).
std::vector<long> listedNumbers(const CycleRun& run) {
  std::vector<long> numbers;
  const JudgedFile file = openJudgedFile(run.work, listName, FileUse::read, false, false);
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
    const int handle = openRegularForReading(run.netmail, found->second);
    if (handle < 0) continue;
    unsigned char attribute[2] = {0, 0};
    ++present;
    if (readAt(handle, 186, attribute, 2) && (attribute[0] & 0x04) != 0) ++received;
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
    setAsideWhatACutTossLeft(run);
  }
  // The scan takes the tosser's busy file too, also in a start that did not toss.
  if (at.step == Step::scan) removeStaleBusyFile(run);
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
      // What it released, so that a netmail the tosser imports twice (a
      // toss redone after a power cut) reaches the robot once.
      words.push_back("--record");
      words.push_back(workPath(run, unsentRecordName));
      words.push_back(settings.netmailDir);
      break;
    case Step::init: {
      // An empty message is what a tosser leaves on a full disk: the mail in
      // it is gone, and the robot must not be given it.
      // One that was there before the toss is not the tosser's: a robot's
      // reply it could not write, say.
      const NetmailFacts facts = lookAtNetmail(run);
      std::vector<std::string> fromToss, fromBefore;
      for (const std::string& name : facts.empty) {
        const bool before = std::find(run.emptyBeforeToss.begin(), run.emptyBeforeToss.end(), name) !=
                            run.emptyBeforeToss.end();
        std::vector<std::string>& into = before ? fromBefore : fromToss;
        if (into.size() < 5) into.push_back(name);
      }
      if (!fromToss.empty() || !fromBefore.empty()) {
        std::string why;
        if (!fromToss.empty()) {
          why = "empty message files after the toss: " + joined(fromToss) + " (the tosser may have lost mail: a full disk?)";
        }
        if (!fromBefore.empty()) {
          why += std::string(why.empty() ? "" : "; ") + "empty message files from before the toss: " +
                 joined(fromBefore) + " (whatever wrote them could not: a full disk?)";
        }
        halt(run, 0, "Init not run: " + why + "; remove or mend them", true);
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
  if (at.step == Step::toss) {
    const NetmailFacts before = lookAtNetmail(run);
    messagesBefore = before.messages;
    run.emptyBeforeToss = before.empty;
  }
  if (at.step == Step::finalPass) run.counts.finalPass = listedAndReceived(run).first;
  const StepResult result = runCommand(run, label, words, limit, true);
  if (at.step == Step::toss && endedByItself(result)) run.state->tossUnfinished = false;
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
      if (auto why = failureOf(result, {0, 1},
                               result.status == 2 ? "it refused its command line; see NODE_ADDRESSES"
                                                  : "it could not read or write the netmail directory",
                               limitName, limit)) {
        stop(*why);
      }
      addSummary(run, "unsent " + status);
      {
        const std::string output = readOutput(run);
        run.counts.released = static_cast<long>(linesStarting(output, {"Sent cleared: "}).size());
        // Mail to the robot that stays Sent is named at the normal level:
        // an address missing from NODE_ADDRESSES strands it otherwise.
        if (!settings.verbose) tellOnce(run, label, linesStarting(output, {"Not for this node (", "Destination unclear", "Copy of a message"}));
      }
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

// A toss or scan beside the recorded steps (a held start, one with a list
// pending, the scan after a failed step): its failure is logged, and the
// start goes on as it would have without it.
void runSideStep(CycleRun& run, Step step) {
  const Settings& settings = run.settings;
  const std::string label = step == Step::toss ? "toss" : "scan";
  // A step that failed may have failed on a full disk.
  if (const auto why = tooLittleRoom(run)) {
    say(run, "no " + label + ": " + *why);
    return;
  }
  removeStaleBusyFile(run);
  if (step == Step::toss && run.state) {
    setAsideWhatACutTossLeft(run);
    run.state->tossUnfinished = true;
    writeState(run);
  }
  const StepResult result =
      runCommand(run, label, step == Step::toss ? settings.toss : settings.scan, settings.stepTimeout, true);
  if (step == Step::toss && run.state && endedByItself(result)) run.state->tossUnfinished = false;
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

}  // namespace

// One cycle, from its first step or from the plan of a resumed one.
void runCycle(CycleRun& run, const StartPlan& plan) {
  run.cyclePlan = plan;
  run.cycleSince = std::time(nullptr);
  run.counts = {};
  run.emptyBeforeToss.clear();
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
                 (plan.retryOfHold ? ", held after " : " of ") + std::to_string(settings.resumeAttempts) + ")" +
                 (at == firstStep() && at != run.state->at ? ", from the toss" : ""));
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
  removeState(run);
  logCounts(run);
  say(run, "cycle done: " + run.summary.substr(run.summary.empty() ? 0 : 2));
}

// A held start: the mail still moves (toss when it may, scan), the held
// step does not run.
void reportHold(CycleRun& run, const StartPlan& plan) {
  const StateRecord& state = *run.state;
  const std::string line = "held: " + stepLabel(run, state.at) + " failed " + std::to_string(state.attempts) +
                           " times (last status " + (state.status.empty() ? "unknown" : state.status) +
                           "); nothing is touched until the cause is mended and '" + programName + " --clear' is run";
  toStandardError(line);
  say(run, line);
  say(run, "held: the step is tried again by itself from " + timeText(plan.nextRetryAt) + "; the toss " +
               (plan.tossFirst ? "and the scan run" : "waits; only the scan runs") + " meanwhile");
}

void runHeldSteps(CycleRun& run, const StartPlan& plan) {
  if (plan.tossFirst) {
    if (const auto why = tooLittleRoom(run)) {
      say(run, "no toss: " + *why);
    } else {
      runSideStep(run, Step::toss);
    }
  }
  runSideStep(run, Step::scan);
}

}  // namespace dravolk::cycle
