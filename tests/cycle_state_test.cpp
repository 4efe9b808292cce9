// The cycle's steps as data: every (step, outcome) of the table, the starts
// a record leads to (resume, hold, retry of a hold) and the record's format,
// which an upgraded node's stopped cycle must still be read from.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cycle/cycle_failure.h"
#include "cycle/cycle_state.h"

namespace dravolk::cycle {
namespace {

Action run(Step step, int index = 0) { return {ActionKind::run, {step, index}, false}; }
const Action done{};

std::string nameOf(Position at) { return std::string(stepWord(at.step)) + " " + std::to_string(at.index); }

TEST(CycleTable, EveryStepAndOutcome) {
  struct Row {
    Position ended;
    Outcome outcome;
    CycleFacts facts;
    Action next;
  };
  const CycleFacts three{3, true, false};
  const CycleFacts threeNoClear{3, false, false};
  const CycleFacts one{1, true, false};
  const CycleFacts renumber{2, true, true};
  const Row rows[] = {
      {{Step::none, 0}, Outcome::succeeded, three, run(Step::toss)},
      {{Step::toss, 0}, Outcome::succeeded, three, run(Step::unsent)},
      {{Step::toss, 0}, Outcome::succeeded, threeNoClear, run(Step::init)},
      {{Step::unsent, 0}, Outcome::succeeded, three, run(Step::init)},
      {{Step::init, 0}, Outcome::succeeded, three, run(Step::robot, 1)},
      {{Step::init, 0}, Outcome::nothingListed, three, run(Step::scan)},
      {{Step::robot, 1}, Outcome::succeeded, three, run(Step::tweek, 2)},
      {{Step::tweek, 2}, Outcome::succeeded, three, run(Step::robot, 2)},
      {{Step::robot, 2}, Outcome::succeeded, three, run(Step::tweek, 3)},
      {{Step::robot, 3}, Outcome::succeeded, three, run(Step::finalPass)},
      {{Step::robot, 1}, Outcome::succeeded, one, run(Step::finalPass)},
      {{Step::finalPass, 0}, Outcome::succeeded, three, run(Step::scan)},
      {{Step::scan, 0}, Outcome::succeeded, three, done},
      {{Step::scan, 0}, Outcome::succeeded, renumber, run(Step::renumber)},
      {{Step::renumber, 0}, Outcome::succeeded, renumber, done},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(nextAction(row.ended, row.outcome, row.facts), row.next) << nameOf(row.ended);
  }
  // A failure of any step stops the cycle there and counts; a stop never does.
  for (Step step : {Step::toss, Step::unsent, Step::init, Step::tweek, Step::robot, Step::finalPass, Step::scan,
                    Step::renumber}) {
    const Position at{step, step == Step::tweek || step == Step::robot ? 2 : 0};
    EXPECT_EQ(nextAction(at, Outcome::failed, three), (Action{ActionKind::stop, at, true})) << nameOf(at);
    EXPECT_EQ(nextAction(at, Outcome::stopped, three), (Action{ActionKind::stop, at, false})) << nameOf(at);
  }
  EXPECT_EQ(firstStep(), (Position{Step::toss, 0}));
}

TEST(CycleTable, AWholeCycleRunsTheStepsInTheirOrder) {
  std::string order;
  Position at{Step::none, 0};
  for (Action next = nextAction(at, Outcome::succeeded, {3, true, false}); next.kind == ActionKind::run;
       next = nextAction(at, Outcome::succeeded, {3, true, false})) {
    at = next.step;
    order += nameOf(at) + ";";
  }
  EXPECT_EQ(order, "toss 0;unsent 0;init 0;robot 1;tweek 2;robot 2;tweek 3;robot 3;final 0;scan 0;");
}

StartFacts facts(long now, bool listExists = true, bool clearSent = true) { return {3, 100, now, listExists, clearSent}; }

TEST(CycleStart, ResumeHoldAndRetry) {
  EXPECT_EQ(planStart(std::nullopt, facts(0)).kind, StartKind::whole);

  // A robot run resumed: the same configuration, no Tweek before it; the
  // toss keeps the Sent mark, and waits for a tosser that marks nothing.
  StateRecord robot2{{Step::robot, 2}, 1, false, "139", 1000, 0, 0, 0};
  StartPlan plan = planStart(robot2, facts(1000));
  EXPECT_EQ(plan.kind, StartKind::resume);
  EXPECT_EQ(plan.resumeAt, (Position{Step::robot, 2}));
  EXPECT_TRUE(plan.tossFirst);
  EXPECT_FALSE(planStart(robot2, facts(1000, true, false)).tossFirst);

  // What the final pass did is never redone: without its list it had ended.
  StateRecord final{{Step::finalPass, 0}, 0, false, "", 0, 0, 0, 0};
  plan = planStart(final, facts(0, false));
  EXPECT_TRUE(plan.finalPassDone);
  EXPECT_EQ(plan.resumeAt, (Position{Step::scan, 0}));
  EXPECT_FALSE(plan.tossFirst);
  EXPECT_EQ(planStart(final, facts(0, true)).resumeAt, (Position{Step::finalPass, 0}));

  // Held after RESUME_ATTEMPTS, until HOLD_RETRY has passed since the stop,
  // doubling with each failed try, never past a day.
  StateRecord held{{Step::robot, 1}, 3, false, "1", 1000, 0, 0, 0};
  plan = planStart(held, facts(1099));
  EXPECT_EQ(plan.kind, StartKind::held);
  EXPECT_EQ(plan.nextRetryAt, 1100);
  EXPECT_TRUE(plan.tossFirst);
  plan = planStart(held, facts(1100));
  EXPECT_EQ(plan.kind, StartKind::resume);
  EXPECT_TRUE(plan.retryOfHold);
  held.attempts = 5;
  EXPECT_EQ(planStart(held, facts(1399)).kind, StartKind::held);
  EXPECT_EQ(planStart(held, facts(1400)).kind, StartKind::resume);
  EXPECT_EQ(holdDelay(3600, 0), 3600);
  EXPECT_EQ(holdDelay(3600, 3), 28800);
  EXPECT_EQ(holdDelay(3600, 5), 86400);
  EXPECT_EQ(holdDelay(3600, 500), 86400);
  EXPECT_EQ(holdDelay(200000, 0), 86400);

  // Held before a list was made: the mail still flows through the toss.
  StateRecord heldInit{{Step::init, 0}, 3, false, "0", 1000, 0, 0, 0};
  EXPECT_TRUE(planStart(heldInit, facts(1001, false, false)).tossFirst);
  StateRecord heldToss{{Step::toss, 0}, 3, false, "10", 1000, 0, 0, 0};
  EXPECT_TRUE(planStart(heldToss, facts(1001, false)).tossFirst);
  EXPECT_TRUE(planStart(heldToss, facts(1001, false, false)).tossFirst);
}

TEST(CycleStart, AStepBeforeTheListResumesFromTheToss) {
  struct Row {
    Position stopped;
    bool listExists;
    Position resumeAt;
    bool tossFirst;
  };
  const Row rows[] = {
      {{Step::toss, 0}, false, {Step::toss, 0}, false},
      {{Step::unsent, 0}, false, {Step::toss, 0}, false},
      {{Step::init, 0}, false, {Step::toss, 0}, false},
      // Init's failure may leave a list of its own behind: it is made again.
      {{Step::init, 0}, true, {Step::toss, 0}, false},
      {{Step::robot, 1}, true, {Step::robot, 1}, true},
      {{Step::tweek, 2}, true, {Step::tweek, 2}, true},
      {{Step::scan, 0}, false, {Step::scan, 0}, false},
      {{Step::renumber, 0}, false, {Step::renumber, 0}, false},
  };
  for (const Row& row : rows) {
    const StateRecord record{row.stopped, 1, false, "6", 1000, 0, 0, 0};
    const StartPlan plan = planStart(record, facts(1000, row.listExists));
    EXPECT_EQ(plan.kind, StartKind::resume) << nameOf(row.stopped);
    EXPECT_EQ(plan.resumeAt, row.resumeAt) << nameOf(row.stopped);
    EXPECT_EQ(plan.tossFirst, row.tossFirst) << nameOf(row.stopped);
  }
  // A hold's retry there runs from the toss as well.
  const StateRecord held{{Step::init, 0}, 3, false, "255", 1000, 0, 0, 0};
  const StartPlan retry = planStart(held, facts(1100, false));
  EXPECT_EQ(retry.kind, StartKind::resume);
  EXPECT_TRUE(retry.retryOfHold);
  EXPECT_EQ(retry.resumeAt, firstStep());
}

TEST(CycleAttempts, TheFailedStepKeepsItsCountWhereTheCycleGoesBackToIt) {
  StartPlan fromTheToss;
  fromTheToss.kind = StartKind::resume;
  fromTheToss.resumeAt = firstStep();
  fromTheToss.carriedTo = {Step::init, 0};
  fromTheToss.carriedAttempts = 2;
  const StartPlan whole;
  struct Row {
    Position recorded;
    Position entering;
    const StartPlan& plan;
    long attempts;
  };
  const Row rows[] = {
      {{Step::robot, 2}, {Step::robot, 2}, whole, 2},
      {{Step::init, 0}, {Step::init, 0}, whole, 2},
      // Back from the toss to the Init that failed; the steps on the way count their own.
      {{Step::init, 0}, {Step::toss, 0}, fromTheToss, 0},
      {{Step::toss, 0}, {Step::unsent, 0}, fromTheToss, 0},
      {{Step::unsent, 0}, {Step::init, 0}, fromTheToss, 2},
      {{Step::unsent, 0}, {Step::init, 0}, whole, 0},
      {{Step::init, 0}, {Step::robot, 1}, fromTheToss, 0},
      {{Step::robot, 1}, {Step::tweek, 2}, whole, 0},
      {{Step::robot, 1}, {Step::robot, 2}, whole, 0},
      {{Step::none, 0}, {Step::toss, 0}, whole, 0},
  };
  for (const Row& row : rows) {
    const StateRecord record{row.recorded, 2, false, "1", 1000, 0, 0, 0};
    EXPECT_EQ(attemptsOnEntering(record, row.entering, row.plan), row.attempts)
        << nameOf(row.recorded) << " to " << nameOf(row.entering);
  }
}

// Starts in a row as the cycle records them: each runs the steps its plan
// gives until the one its script names ends as the script says (a step
// that fails, a stop), or to the end of the cycle. Returns how each start
// began: 'h' held, 'r' resumed, 'w' whole.
struct StartScript {
  Position endsAt;
  Outcome how;
};
std::string runStarts(const std::vector<StartScript>& starts, std::optional<StateRecord>& record) {
  const CycleFacts cycleFacts{2, true, false};
  std::string kinds;
  for (const StartScript& script : starts) {
    const StartPlan plan = planStart(record, facts(1000, record.has_value()));
    kinds += plan.kind == StartKind::held ? 'h' : plan.kind == StartKind::resume ? 'r' : 'w';
    if (plan.kind == StartKind::held) continue;
    Position at = plan.kind == StartKind::resume ? plan.resumeAt : firstStep();
    for (;;) {
      StateRecord entered = record.value_or(StateRecord{});
      entered.attempts = attemptsOnEntering(entered, at, plan);
      entered.at = at;
      record = entered;
      if (at == script.endsAt && script.how != Outcome::succeeded) break;
      const Action next = nextAction(at, Outcome::succeeded, cycleFacts);
      if (next.kind != ActionKind::run) {
        record.reset();
        break;
      }
      at = next.step;
    }
    if (record) {
      if (script.how == Outcome::failed) record->attempts += 1;
      record->stoppedAt = 1000;
    }
  }
  return kinds;
}

TEST(CycleAttempts, AStepThatKeepsFailingIsHeldAndOnlyThatOne) {
  for (Position failing : {Position{Step::toss, 0}, Position{Step::unsent, 0}, Position{Step::init, 0},
                           Position{Step::robot, 2}, Position{Step::finalPass, 0}}) {
    std::optional<StateRecord> record;
    const StartScript fails{failing, Outcome::failed};
    EXPECT_EQ(runStarts({fails, fails, fails, fails}, record), "wrrh") << nameOf(failing);
    EXPECT_EQ(record->at, failing);
    EXPECT_EQ(record->attempts, 3);
  }
  // A stop on the way back to the failed Init does not count; a toss that
  // fails between Init's tries counts its own.
  const StartScript initFails{{Step::init, 0}, Outcome::failed};
  const StartScript tossFails{{Step::toss, 0}, Outcome::failed};
  std::optional<StateRecord> record;
  EXPECT_EQ(runStarts({initFails, {{Step::unsent, 0}, Outcome::stopped}, initFails, tossFails, tossFails}, record),
            "wrrrr");
  EXPECT_EQ(record->at, (Position{Step::toss, 0}));
  EXPECT_EQ(record->attempts, 2);
  // A toss that works between its failures is not held.
  record.reset();
  EXPECT_EQ(runStarts({tossFails, {{Step::unsent, 0}, Outcome::stopped}, tossFails,
                       {{Step::init, 0}, Outcome::stopped}, tossFails},
                      record),
            "wrrrr");
  EXPECT_EQ(record->attempts, 1);
  // A cycle that ends well leaves no count behind.
  record.reset();
  EXPECT_EQ(runStarts({initFails, initFails, {{Step::none, 0}, Outcome::succeeded}, initFails, initFails}, record),
            "wrrwr");
  EXPECT_EQ(record->attempts, 2);
}

TEST(CycleTable, EveryFailureButTheScansOwnIsFollowedByTheScan) {
  struct Row {
    Step failed;
    bool scan;
  };
  const Row rows[] = {{Step::toss, true},      {Step::unsent, true}, {Step::init, true},
                      {Step::tweek, true},     {Step::robot, true},  {Step::finalPass, true},
                      {Step::scan, false},     {Step::renumber, false}};
  for (const Row& row : rows) EXPECT_EQ(scanAfterFailure(row.failed), row.scan) << stepWord(row.failed);
}

TEST(CycleRecord, TheShProgramsRecordIsReadAndOursKeepsItsLines) {
  // As the sh program wrote it.
  const StateRecord old = parseStateText("step=robot\nindex=2\nattempts=1\nended=stopped\nstatus=139\n", "s");
  EXPECT_EQ(old.at, (Position{Step::robot, 2}));
  EXPECT_EQ(old.attempts, 1);
  EXPECT_FALSE(old.running);
  EXPECT_EQ(old.status, "139");
  EXPECT_EQ(old.group, 0);

  StateRecord record{{Step::tweek, 3}, 2, true, "", 1767000000, 1766999000, 4242, 987654321};
  const std::string text = writeStateText(record);
  // The sh program's five lines come first, in its order.
  EXPECT_TRUE(text.starts_with("step=tweek\nindex=3\nattempts=2\nended=running\nstatus=\n")) << text;
  const StateRecord back = parseStateText(text, "s");
  EXPECT_EQ(back.at, record.at);
  EXPECT_EQ(back.stoppedAt, record.stoppedAt);
  EXPECT_EQ(back.since, record.since);
  EXPECT_EQ(back.group, record.group);
  EXPECT_EQ(back.groupStart, record.groupStart);
  EXPECT_TRUE(back.running);
  EXPECT_FALSE(back.tossUnfinished);
  // A toss that had not ended by itself is told to the next start.
  record.tossUnfinished = true;
  EXPECT_TRUE(parseStateText(writeStateText(record), "s").tossUnfinished);

  struct Bad {
    const char* text;
    const char* refusal;
  };
  const Bad bad[] = {
      {"step=dance\n", "s names no step of the cycle: 'dance'"},
      {"index=1\n", "s names no step"},
      {"step=robot\nindex=x\n", "s holds index 'x', not a number"},
      {"step=robot\nended=maybe\n", "s holds ended 'maybe'"},
      {"step=robot\nstatus=-1\n", "s holds status '-1', not a number"},
      {"step=toss\ntoss_unfinished=yes\n", "s holds toss_unfinished 'yes'"},
  };
  for (const Bad& row : bad) {
    try {
      parseStateText(row.text, "s");
      ADD_FAILURE() << row.text << " was taken";
    } catch (const CycleFailure& failure) {
      EXPECT_EQ(failure.text, row.refusal);
      EXPECT_EQ(failure.status, 2);
    }
  }
}

}  // namespace
}  // namespace dravolk::cycle
