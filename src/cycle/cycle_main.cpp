// dravolk-cycle: one robot cycle over the netmail directory, as cron, the
// systemd timer or binkd's exec hook starts it: toss the incoming mail, clear
// the tosser's Sent mark on mail for this node, list the robot's messages
// with Dravolk Init, run the robot once per configuration with a Dravolk
// Tweek between its runs, end the cycle with Dravolk R (or K), and scan the
// robot's replies out.
//
// A step that does not end as planned stops the cycle before the final
// pass; the step is recorded in WORK_DIR, and the next start goes on from
// there with the same DV.$$$ (from the toss when no list was made). A step
// that failed is still followed by the scan; every start tosses first
// where it may (with a list pending only when the Sent mark is kept). One
// cycle at a time: a start while one runs leaves a note and returns (3),
// and the running cycle runs once more at its end. Nothing another local user can change is trusted. The steps and
// their order are the table of cycle_state.h; the settings are read by
// cycle_settings.h; the parts of a start are named in cycle_run.h; the host
// pieces are under platform/.
//
// Exit statuses: 0 done or nothing to do; 1 a step stopped the cycle
// (recorded); 2 a setting or a path is refused, nothing ran; 3 handed over
// to the running cycle; 4 held after RESUME_ATTEMPTS failed attempts; 75 the
// lock was held past LOCK_WAIT by something that is not a running cycle.
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "cycle/cycle_run.h"
#include "cycle/cycle_upgrade.h"
#include "platform/cycle_lock.h"
#include "platform/path_trust.h"
#include "platform/process_runner.h"
#include "platform/system_log.h"

namespace dravolk::cycle {
namespace {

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

// --- One cycle at a time -----------------------------------------------------

void writeLockOwner(CycleRun& run) {
  // Who holds the lock, for a person who looks (never read to decide anything).
  const std::string pid = std::to_string(getpid()) + "\n";
  replaceContents(run.lock, pid);
}

void leaveNote(CycleRun& run) {
  checkOwnFile(run, noteName, "the cycle's file", workPath(run, noteName));
  const JudgedFile note = openJudgedFile(run.work, noteName, FileUse::readWriteCreate, false, false);
  if (note.verdict != FileVerdict::opened) refuseRun(run, "cannot leave a note in " + workPath(run, noteName));
  close(note.handle);
}

bool noteExists(const CycleRun& run) { return lookAtEntry(run.work, noteName).exists; }

void removeNote(const CycleRun& run) { removeEntry(run.work, noteName); }

void takeLock(CycleRun& run) {
  const std::string shown = workPath(run, lockName);
  checkOwnFile(run, lockName, "the cycle's file", shown);
  const JudgedFile lock = openJudgedFile(run.work, lockName, FileUse::readWriteCreate, false, false);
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

// Runs `body`, and again for every start that handed over meanwhile. A
// start that handed over just before the lock is let go is taken up too:
// its note is seen after the release, and the lock taken again unless that
// start (or another) took it.
template <typename Body>
void runWhileNotesCome(CycleRun& run, const Body& body) {
  for (;;) {
    removeNote(run);
    body();
    if (noteExists(run)) continue;
    // What is left is removed before the lock goes.
    removeEntry(run.work, outputName);
    removeEntry(run.work, stateNewName);
    run.lockTaken = false;
    releaseCycleLock(run.lock);
    if (!noteExists(run)) break;
    if (tryCycleLock(run.lock) != CycleLockState::taken) break;
    run.lockTaken = true;
    writeLockOwner(run);
  }
}

int runStart(CycleRun& run) {
  run.runner = runnerId();
  run.runnerName = userName(run.runner);
  if (run.runnerName.empty()) run.runnerName = std::to_string(run.runner);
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
  settleBatchCycleLeftovers(run);
  takeLock(run);
  // The files that only the lock's holder writes.
  for (const char* name : {stateName, stateNewName, outputName, noteName, toldName, toldNewName}) {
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
    if (!writeState(run)) refuseRun(run, "cannot write " + workPath(run, stateName) + " (" + run.stateWriteError + ")");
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
    if (!run.state->running && !writeState(run)) refuseRun(run, "cannot write " + workPath(run, stateName) + " (" + run.stateWriteError + ")");
  }
  if (run.state && run.state->running) {
    // The last cycle ended without a word (killed outright, or the machine
    // went down): that is no failed attempt.
    run.state->running = false;
    run.state->group = 0;
    run.state->groupStart = 0;
    say(run, "the last cycle (at " + stepLabel(run, run.state->at) + ") ended without recording a stop");
    if (!writeState(run)) refuseRun(run, "cannot write " + workPath(run, stateName) + " (" + run.stateWriteError + ")");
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
    if (!writeState(run)) refuseRun(run, "cannot write " + workPath(run, stateName) + " (" + run.stateWriteError + ")");
  }
  const StartPlan plan = planStart(run.state, StartFacts{run.settings.resumeAttempts, run.settings.holdRetry,
                                                         static_cast<long>(std::time(nullptr)), listExists(run),
                                                         run.settings.clearSentAfterToss});
  if (plan.kind == StartKind::held) {
    // Held: the toss and the scan still run, for this start and for each
    // start that hands over meanwhile; the held step does not.
    reportHold(run, plan);
    runWhileNotesCome(run, [&]() { runHeldSteps(run, plan); });
    return exitStatus::held;
  }

  writeLockOwner(run);
  if (!say(run, "cycle starts as " + run.runnerName + " in " + run.settings.workDir)) {
    toStandardError("LOG_FILE " + run.settings.logFile + " cannot be written; the cycle stops before the toss");
    writeSystemLog("LOG_FILE " + run.settings.logFile + " cannot be written; the cycle stops before the toss", true);
    return exitStatus::refused;
  }
  // A resumed cycle is followed by a whole one: the start that found the
  // stop may have brought mail of its own. One that resumes from the toss
  // is that whole cycle.
  StartPlan next = plan;
  if (plan.kind == StartKind::resume && plan.resumeAt != firstStep()) {
    runCycle(run, plan);
    next = StartPlan{};
  }
  runWhileNotesCome(run, [&]() {
    runCycle(run, next);
    next = StartPlan{};
  });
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
    } else if (option == "--status") {
      run.mode = Mode::status;
    } else if (option == "--check") {
      run.mode = Mode::check;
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
  if (run.work >= 0 && run.lockTaken) {
    dravolk::removeEntry(run.work, outputName);
    dravolk::removeEntry(run.work, stateNewName);
  }
  return status;
}
