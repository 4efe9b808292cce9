// The cycle's steps as data: the record of the step a cycle reached (the
// file dravolk-cycle.state, in the format the sh program wrote), and the
// pure rules that say what runs next.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dravolk::cycle {

enum class Step { none, toss, unsent, init, tweek, robot, finalPass, scan, renumber };

struct Position {
  Step step = Step::none;
  int index = 0;  // the configuration, from 1, for tweek and robot
  bool operator==(const Position&) const = default;
};

// The record in WORK_DIR. Keys the sh program did not know are ignored by
// it, so an older cycle still reads what this one writes.
struct StateRecord {
  Position at;
  long attempts = 0;
  bool running = false;     // ended=running: the cycle never recorded how it ended
  std::string status;       // the last step's status, or empty
  long stoppedAt = 0;       // seconds since the epoch of the last recorded stop
  long since = 0;           // when the cycle that reached the step began
  long group = 0;           // the process group of the step that runs
  std::uint64_t groupStart = 0;  // its leader's start time, in clock ticks since boot
  // A toss began and has not ended by itself (a power cut, a kill, a stop or
  // a time-out ended it): what it left half-written is no lost mail, since
  // the tosser keeps a packet it did not finish.
  bool tossUnfinished = false;
};

const char* stepWord(Step step);
std::optional<Step> stepFromWord(std::string_view word);
std::string writeStateText(const StateRecord& record);
// Throws a CycleFailure (2) naming `fileName` for a record that is not one.
StateRecord parseStateText(std::string_view text, const std::string& fileName);

enum class Outcome {
  succeeded,      // in its list of good statuses (Init: 1, something listed)
  nothingListed,  // Init found nothing for the robot
  failed,         // any other status, a time-out, a list gone, a guard
  stopped,        // the cycle was told to stop (TERM, INT, HUP): never an attempt
};

// What the cycle knows when it chooses.
struct CycleFacts {
  int configurations = 1;
  bool clearSentAfterToss = true;
  bool renumberDue = false;  // above NUMBER_WARNING with RENUMBER=yes and no list pending
};

enum class ActionKind { run, done, stop };
struct Action {
  ActionKind kind = ActionKind::done;
  Position step;               // for run
  bool countsAsAttempt = false;  // for stop
  bool operator==(const Action&) const = default;
};

// From the step just ended and how it ended, the next thing to do.
Action nextAction(Position ended, Outcome outcome, const CycleFacts& facts);
// The first step of a whole cycle.
Position firstStep();
// Whether a step's failure is followed by the scan, so that the replies
// already written and the transit mail still leave: not after the scan
// itself, nor after renumbering, which follows a scan that ended well.
bool scanAfterFailure(Step failed);

// How a start goes on from the record it finds.
enum class StartKind { whole, resume, held };
struct StartPlan {
  StartKind kind = StartKind::whole;
  Position resumeAt;            // resume: the step to run first (the toss for a step before the list)
  bool tossFirst = false;       // a list is pending: toss (Sent kept) before the resumed steps
  bool finalPassDone = false;   // resume at the final pass whose list is gone: on to the scan
  bool retryOfHold = false;     // held, but HOLD_RETRY has passed: this start tries again
  Position carriedTo;           // resume from the toss: the step that failed before the list,
  long carriedAttempts = 0;     // and its failed attempts, which it takes up again
  long nextRetryAt = 0;         // held: when the step is tried again
};
struct StartFacts {
  long resumeAttempts = 3;
  long holdRetry = 3600;
  long now = 0;
  bool listExists = false;  // DV.$$$ is there
  bool clearSentAfterToss = true;
};
StartPlan planStart(const std::optional<StateRecord>& record, const StartFacts& facts);
// The failed attempts a step starts with, the cycle's record at `recorded`,
// in a cycle begun by `plan`: a step run again keeps its count, also when
// a resume from the toss comes back to it, so that a step before the list
// that keeps failing is still held after RESUME_ATTEMPTS. Any other step
// starts from 0 (a stop on the way back forgets the count: it only puts
// off a hold, and a start that fails still tosses and scans).
long attemptsOnEntering(const StateRecord& recorded, Position entering, const StartPlan& plan);
// Whether a list is pending at this step: between Init and the end of the final pass.
bool listPendingAt(Step step);
// The wait after the n-th failed try of a held step (n from 0): HOLD_RETRY doubling, at most a day.
long holdDelay(long holdRetry, long triesPastLimit);

}  // namespace dravolk::cycle
