// The cycle's steps as processes: each in a session and process group of
// its own, under a time limit, its output into one file, with the umask of
// the settings. A stop asked for by the cycle (TERM, INT, HUP) ends the
// group the same way as a time-out: TERM, then KILL 10 s later. What a step
// leaves running in its group when it ends is ended too, so that no step
// outlives its cycle.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

namespace dravolk {

struct StepCommand {
  std::vector<std::string> words;  // the program (looked up on PATH) and its arguments
  long timeoutSeconds = 0;         // 0: no limit
  unsigned umask = 027;
  int output = -1;                 // standard output and error; standard input is /dev/null
  // Dravolk reads its command tail as DOS handed it, blanks and all, never
  // a quote: on Windows its arguments go behind its name joined by blanks,
  // unquoted (the Linux program joins its arguments so itself).
  bool joinedTail = false;
};

struct StartedStep {
  long group = -1;                // the leader's pid, which is the group's id
  std::uint64_t leaderStart = 0;  // its start time, for a record of it
  int release = -1;               // the step waits on this until it is let go
};

struct StepEnd {
  int status = 0;       // the exit status, or 128 + the signal that ended it; 127 not found, 126 not run
  bool timedOut = false;
  int stopSignal = 0;   // the signal that asked the cycle to stop while the step ran
};

// Blocks the signals the cycle waits for (CHLD, TERM, INT, HUP), so that
// they are taken only where the runner waits, and makes the cycle the
// reaper of what its steps leave behind. Once, before the first step.
void prepareStepSignals();
// A stop asked for between steps, or 0; taken up (cleared) by the call.
int pendingStopSignal();

// Makes the step's process, which waits before it runs the program until
// `letStepRun`, so that the cycle can record its group first; it dies with
// the cycle (a killed cycle takes the step with it). Throws nothing: a
// program that cannot be started ends with 127 or 126, as a shell says.
StartedStep startStep(const StepCommand& command);
void letStepRun(StartedStep& step);
// Waits for the step's end, ending its group at the limit or at a stop.
StepEnd waitForStep(const StartedStep& step, long timeoutSeconds);

// "SIGTERM" for 15, the number where it has no name.
std::string signalName(int number);
// The cycle's own process, once at its start: the files it makes are the
// runner's alone, and a reader that went away is an error, not an end.
void prepareCycleProcess();
// Goes on in the background, apart from the caller, whose process ends
// with 0 here; false when no background process could be made.
bool detachFromCaller();

// When the machine started, in seconds since the epoch; 0 when unknown
// (a tosser's busy file older than that is stale).
long long bootTime();

// The start time of a process (clock ticks since boot), 0 when there is none.
std::uint64_t processStartTime(long pid);
// Ends what a killed cycle left running: the recorded group, only when its
// leader is gone or is still the process recorded (same start time), so
// that a reused pid is never taken for it. True when something was ended.
bool endLeftOverGroup(long group, std::uint64_t leaderStart);

}  // namespace dravolk
