// What the former batch-file cycle (cycle.cmd) may have left behind for
// dravolk-cycle.exe: its settings file beside the program, its lock folder
// and its note of a stopped cycle in WORK_DIR. None of them is taken over
// silently: each is removed only where that is sure to be safe, or refused
// with what the sysop is to do.
#pragma once

#include <string>

#include "cycle/cycle_run.h"

namespace dravolk::cycle {

// Refuses (2) settings that are still cycle.cmd's: DRAVOLK_CYCLE_CONF naming
// a batch file, or cycle-settings.cmd beside the default settings file `conf`.
void refuseBatchCycleSettings(CycleRun& run, const std::string& conf, bool named);

// Before the lock is taken: cycle.cmd's lock folder of that name is removed
// when it holds only the tokens cycle.cmd makes and none of them is held
// open (no cycle.cmd, nor a step one started, still runs; 75 otherwise);
// anything else in it, or cycle.cmd's note of a stopped cycle, is refused.
void settleBatchCycleLeftovers(CycleRun& run);

}  // namespace dravolk::cycle
