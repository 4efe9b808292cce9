// What a run keeps from one step to the next, each part emptied by its own
// module for a new run in the same process (resetRunState in run_context.h
// calls them all; the tests run many passes in one process). The name check
// keeps its last name too: forgetOperationName in name_check.h.
#pragma once

namespace dravolk {

void resetConsoleColumn();  // console.cpp: the console column back to 0
void resetOpenFiles();      // files.cpp: every open file closed and forgotten
void resetListing();        // files.cpp: the listing's names, and the kept operation name
void resetTrap();           // program.cpp: the trap not yet entered

}  // namespace dravolk
