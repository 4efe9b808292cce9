// The cycle's record and its rules of succession.
#include "cycle/cycle_state.h"

#include <algorithm>

#include "cycle/cycle_failure.h"

namespace dravolk::cycle {

namespace {

// One row ties a step to the word that stands for it in the state file. Both lookups below read
// the same rows, so writing and parsing can't drift apart.
struct StepName {
  Step step;
  const char* word;
};
// Step::none has no row, so stepWord gives an empty string for it and parseStateText refuses a
// record that names it. The words are part of the file format: after a change to one, a record
// already on disk with the old word is refused.
constexpr StepName stepNames[] = {{Step::toss, "toss"},   {Step::unsent, "unsent"},     {Step::init, "init"},
                                  {Step::tweek, "tweek"}, {Step::robot, "robot"},       {Step::finalPass, "final"},
                                  {Step::scan, "scan"},   {Step::renumber, "renumber"}};

// Accepts bare decimal digits, with no sign or blank, and refuses an empty text. The limit `most`
// is what keeps the later conversion from overflowing.
bool isDigits(std::string_view text, std::size_t most) {
  return !text.empty() && text.size() <= most &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool beforeTheList(Step step) { return step == Step::toss || step == Step::unsent || step == Step::init; }

}  // namespace

const char* stepWord(Step step) {
  for (const StepName& name : stepNames) {
    if (name.step == step) return name.word;
  }
  return "";
}

std::optional<Step> stepFromWord(std::string_view word) {
  for (const StepName& name : stepNames) {
    if (word == name.word) return name.step;
  }
  return std::nullopt;
}

// Optional fields are left out while they are zero or false, and parseStateText leaves their
// defaults in place, so they read back the same. The status line is written even when empty, as it
// is while a step runs.
std::string writeStateText(const StateRecord& record) {
  std::string text;
  text += "step=" + std::string(stepWord(record.at.step)) + "\n";
  text += "index=" + std::to_string(record.at.index) + "\n";
  text += "attempts=" + std::to_string(record.attempts) + "\n";
  text += std::string("ended=") + (record.running ? "running" : "stopped") + "\n";
  text += "status=" + record.status + "\n";
  if (record.stoppedAt != 0) text += "stopped_at=" + std::to_string(record.stoppedAt) + "\n";
  if (record.since != 0) text += "since=" + std::to_string(record.since) + "\n";
  // The start time means something only together with its group, so the two are written or left
  // out as a pair.
  if (record.group != 0) {
    text += "group=" + std::to_string(record.group) + "\n";
    text += "group_start=" + std::to_string(record.groupStart) + "\n";
  }
  if (record.tossUnfinished) text += "toss_unfinished=1\n";
  return text;
}

// Lines without '=' and unknown keys are skipped, a repeated key takes its last value, and a
// missing key keeps its default. Only the step is required. The value is all that follows the
// first '=', and the last line needs no newline.
StateRecord parseStateText(std::string_view text, const std::string& fileName) {
  StateRecord record;
  bool stepSeen = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    const std::string value(line.substr(equals + 1));
    // The digit limits at the calls fit the types: 9 digits stay below 2147483647 for an int, 18
    // fit a 64-bit long, and 19 fit the unsigned 64-bit groupStart.
    auto number = [&](std::size_t most) {
      if (!isDigits(value, most)) refuse(fileName + " holds " + std::string(key) + " '" + value + "', not a number");
      return std::stoull(value);
    };
    if (key == "step") {
      const std::optional<Step> step = stepFromWord(value);
      if (!step) refuse(fileName + " names no step of the cycle: '" + value + "'");
      record.at.step = *step;
      stepSeen = true;
    } else if (key == "index") {
      record.at.index = static_cast<int>(number(9));
    } else if (key == "attempts") {
      record.attempts = static_cast<long>(number(9));
    } else if (key == "ended") {
      if (value != "running" && value != "stopped") refuse(fileName + " holds ended '" + value + "'");
      record.running = value == "running";
    } else if (key == "status") {
      if (!value.empty() && !isDigits(value, 9)) refuse(fileName + " holds status '" + value + "', not a number");
      record.status = value;
    } else if (key == "stopped_at") {
      record.stoppedAt = static_cast<long>(number(18));
    } else if (key == "since") {
      record.since = static_cast<long>(number(18));
    } else if (key == "group") {
      record.group = static_cast<long>(number(9));
    } else if (key == "group_start") {
      record.groupStart = number(19);
    } else if (key == "toss_unfinished") {
      if (value != "0" && value != "1") refuse(fileName + " holds toss_unfinished '" + value + "'");
      record.tossUnfinished = value == "1";
    }
  }
  if (!stepSeen) refuse(fileName + " names no step");
  return record;
}

Position firstStep() { return {Step::toss, 0}; }

// Must be called while `recorded` still holds the previous position, as enter does. Suppose init
// failed twice and the cycle resumes from the toss: toss and unsent start at 0, then init matches
// carriedTo and gets 2 back. Positions compare with their index, so robot 2 doesn't inherit the
// count of robot 1.
long attemptsOnEntering(const StateRecord& recorded, Position entering, const StartPlan& plan) {
  if (recorded.at == entering) return recorded.attempts;
  if (plan.kind == StartKind::resume && plan.carriedAttempts > 0 && entering == plan.carriedTo) {
    return plan.carriedAttempts;
  }
  return 0;
}

bool scanAfterFailure(Step failed) { return failed != Step::scan && failed != Step::renumber && failed != Step::none; }

bool listPendingAt(Step step) { return step == Step::tweek || step == Step::robot || step == Step::finalPass; }

// Stop and failure are settled before the table, so the switch sees only steps that ended well.
// With two configurations the listed path is init, robot 1, tweek 2, robot 2, final pass, scan:
// the first robot run has no Tweek before it.
Action nextAction(Position ended, Outcome outcome, const CycleFacts& facts) {
  if (outcome == Outcome::stopped) return {ActionKind::stop, ended, false};
  if (outcome == Outcome::failed) return {ActionKind::stop, ended, true};
  auto run = [](Step step, int index = 0) { return Action{ActionKind::run, {step, index}, false}; };
  const auto afterScan = [&]() { return facts.renumberDue ? run(Step::renumber) : Action{}; };
  switch (ended.step) {
    case Step::none:
      return run(Step::toss);
    case Step::toss:
      return facts.clearSentAfterToss ? run(Step::unsent) : run(Step::init);
    case Step::unsent:
      return run(Step::init);
    case Step::init:
      // Init's "nothing" is its success; the replies still leave.
      return outcome == Outcome::nothingListed ? run(Step::scan) : run(Step::robot, 1);
    case Step::tweek:
      return run(Step::robot, ended.index);
    case Step::robot:
      return ended.index < facts.configurations ? run(Step::tweek, ended.index + 1) : run(Step::finalPass);
    case Step::finalPass:
      return run(Step::scan);
    case Step::scan:
      return afterScan();
    case Step::renumber:
      return {};
  }
  return {};
}

// With holdRetry 3600 the waits are 3600, 7200, 14400, 28800 and 57600, then 86400 instead of
// 115200. The loop ends at the cap, so a large count neither overflows nor costs time.
long holdDelay(long holdRetry, long triesPastLimit) {
  constexpr long longest = 86400;
  long delay = std::min(holdRetry, longest);
  for (long n = 0; n < triesPastLimit && delay < longest; ++n) delay = std::min(delay * 2, longest);
  return delay;
}

// Without a record, or with one at no step, the default plan stands: a whole cycle. Otherwise the
// resume position is settled first, because the choice of a toss beforehand depends on it, and the
// hold is judged last.
StartPlan planStart(const std::optional<StateRecord>& record, const StartFacts& facts) {
  StartPlan plan;
  if (!record || record->at.step == Step::none) return plan;
  const StateRecord& state = *record;
  // A robot run resumed goes on without a Tweek: what it handled is still marked.
  plan.resumeAt = state.at;
  // Before the list nothing is half done: the cycle runs again from the
  // toss, which brings the mail that came meanwhile.
  if (beforeTheList(state.at.step)) {
    // The failed step and its count travel in the plan, since entering the toss overwrites the
    // record. attemptsOnEntering hands them back when the cycle reaches that step again.
    plan.resumeAt = firstStep();
    plan.carriedTo = state.at;
    plan.carriedAttempts = state.attempts;
  }
  if (state.at.step == Step::finalPass && !facts.listExists) {
    // K and R delete the list last: it had ended.
    plan.finalPassDone = true;
    plan.resumeAt = {Step::scan, 0};
  }
  // While a list is pending the toss keeps the Sent mark; with a tosser that
  // marks nothing the robot would see unlisted mail, so it waits.
  plan.tossFirst = listPendingAt(plan.resumeAt.step) && facts.clearSentAfterToss;
  // With 5 attempts, a limit of 3 and holdRetry 3600, two tries are past the limit, so the next is
  // due 14400 seconds after the recorded stop. A retry keeps the resume position and tossFirst
  // worked out above.
  if (state.attempts >= facts.resumeAttempts) {
    plan.nextRetryAt = state.stoppedAt + holdDelay(facts.holdRetry, state.attempts - facts.resumeAttempts);
    if (facts.now >= plan.nextRetryAt) {
      plan.kind = StartKind::resume;
      plan.retryOfHold = true;
      return plan;
    }
    plan.kind = StartKind::held;
    // Held before a list was made (at the toss too): the toss is the node's
    // mail flow, it goes on; with a list pending it keeps the Sent mark.
    plan.tossFirst = listPendingAt(state.at.step) ? facts.clearSentAfterToss : true;
    return plan;
  }
  plan.kind = StartKind::resume;
  return plan;
}

}  // namespace dravolk::cycle
