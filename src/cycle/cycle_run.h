// One start of the cycle: the record made in main and handed to every
// part of it (cycle_files.cpp: output, log, settings, paths and the record
// of the step; cycle_steps.cpp: the steps run by the table of
// cycle_state.h; cycle_report.cpp: --status and --check).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cycle/cycle_failure.h"
#include "cycle/cycle_settings.h"
#include "cycle/cycle_state.h"

namespace dravolk::cycle {

constexpr const char* programName = "dravolk-cycle";
constexpr const char* lockName = "dravolk-cycle.lock";
constexpr const char* stateName = "dravolk-cycle.state";
constexpr const char* stateNewName = "dravolk-cycle.state.new";
constexpr const char* noteName = "dravolk-cycle.again";
constexpr const char* outputName = "dravolk-cycle.out";
constexpr const char* listName = "DV.$$$";
constexpr const char* unsentRecordName = "dravolk-unsent.record";
// The lines of mail to the robot left Sent that the log has told, so that
// each is told once, not every cycle.
constexpr const char* toldName = "dravolk-cycle.told";
constexpr const char* toldNewName = "dravolk-cycle.told.new";

enum class Mode { cycle, clear, status, check };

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
  StartPlan cyclePlan;       // how the cycle that runs began
  bool finalPassDone = false;
  std::string summary;
  long highestBeforeRenumbering = 0;
  bool lockTaken = false;    // only the holder may remove the files of a running cycle
  long cycleSince = 0;       // when the cycle that runs began
  // The counts of the cycle, logged at its end when the robot ran (-1: not known).
  struct Counts {
    long tossed = -1;
    long released = -1;
    long listed = -1;
    std::vector<std::pair<int, long>> handled;
    long finalPass = -1;
  } counts;
  std::vector<std::string> emptyBeforeToss;  // empty messages there before this cycle's toss
  std::string stateWriteError;  // why the record could not be written, for its line
  bool quiet = false;        // --check and --status: a refusal is an answer, not news
};

inline std::string workPath(const CycleRun& run, const char* name) { return run.settings.workDir + "/" + name; }

// The netmail directory as the cycle sees it: the highest message number,
// the messages and their names by number, the empty ones.
struct NetmailFacts {
  long highest = 0;
  long messages = 0;
  std::map<long, std::string> names;  // message number to its name on disk
  std::vector<std::string> empty;
};

// Output and the log.
void writeAll(int handle, const std::string& bytes);
bool writeAllOrFail(int handle, const std::string& bytes);
void toStandardError(const std::string& line);
// One time-stamped line to the log (and to the system log with SYSLOG=yes).
// False when the log cannot be written.
bool say(CycleRun& run, const std::string& line);
// A refusal reaches the log, or the system log where the log is not open.
[[noreturn]] void refuseRun(CycleRun& run, const std::string& text, int status = exitStatus::refused);
std::string timeText(long long seconds);
std::string readWhole(int handle);
std::string currentDirectory();

// The settings, the paths, the cycle's own files.
Settings readSettings(CycleRun& run);
void openWorkAndNetmail(CycleRun& run);
void openLog(CycleRun& run);
void checkOwnFile(CycleRun& run, const char* name, const std::string& what, const std::string& shown);

// The record of the step reached.
std::string configName(const CycleRun& run, int index);
std::string stepLabel(const CycleRun& run, Position at);
void readState(CycleRun& run);
bool writeState(CycleRun& run, bool durable = true);
void removeState(CycleRun& run);

// The netmail directory and the list.
NetmailFacts lookAtNetmail(const CycleRun& run);
bool listExists(const CycleRun& run);
bool listPending(const CycleRun& run);

// The steps.
void runCycle(CycleRun& run, const StartPlan& plan);
// A held start: its words on standard error and in the log, then the toss
// (where it may run) and the scan; the held step does not run.
void reportHold(CycleRun& run, const StartPlan& plan);
void runHeldSteps(CycleRun& run, const StartPlan& plan);

// --status and --check.
int printStatus(CycleRun& run);
int runCheck(CycleRun& run);

}  // namespace dravolk::cycle
