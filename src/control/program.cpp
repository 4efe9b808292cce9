#include "control/program.h"

#include <new>
#include <string>
#include <utility>

#include "control/command_line.h"
#include "control/console.h"
#include "control/end_program.h"
#include "control/failure.h"
#include "control/files.h"
#include "control/path_list.h"
#include "control/run_context.h"
#include "passes/list_passes.h"
#include "scan/init_pass.h"

namespace dravolk {

namespace {

constexpr std::string_view usageLines[] = {
    "",
    "",
    "Incorrect Command Line Paremetrs!",
    "",
    " You must use Dravolk as follows",
    "",
    " Before First pass: Dravolk Init {NetmailDir}",
    " Where {NetmailDir} is where your *.msg files are",
    "",
    " Example: Dravolk Init c:\\fd\\net",
    "",
    " Between passes: Dravolk Tweek",
    "",
    " Example section of Batch File",
    "",
    " WM TOSS",
    " Dravolk Init C:\\FD\\Net",
    " Vorn -R -CC:\\WCFF\\Vorn.cf1",
    " Dravolk Tweek",
    " Vorn -R -CC:\\WCFF\\Vorn.cf2",
    " Dravolk Tweek",
    " Vorn -R _CC:\\WCFF\\Vorn.cf3",
    " WM SCAN NETMAIL AREAMGR",
    "",
    "",
    "For further help consult the Read.Me file",
};
static_assert(std::size(usageLines) == 26);

// operator new found the heap used up. With the reserve given back, the
// failure travels to the trap as any other; without one (never had, or
// spent on a failure already raised) nothing could be thrown, so the trap
// reports from here.
void onNoMemory() {
  if (releaseFailureReserve()) throw std::bad_alloc();
  reportFatalFailure(currentRun(), failure::outOfMemory);
}

}  // namespace

void runEntry(std::string commandTail) {
  // The one run of the process: the host's file system and console.
  Run run;
  run.commandTail = std::move(commandTail);
  RunScope current(run);
  // What the trap needs is ready before the pass can use up the heap.
  keepFailureReserve();
  std::set_new_handler(onNoMemory);
  // The trap: every failure from here on, whatever raised it, ends here.
  try {
    runMain(run);
  } catch (const Failure& raised) {
    reportFatalFailure(run, raised.number);
  } catch (const std::bad_alloc&) {
    reportFatalFailure(run, failure::outOfMemory);
  }
}

void runMain(Run& run) {
  const CommandLine line = splitCommandTail(run.commandTail);
  const std::string pattern = line.directoryPrefix + "*.msg";
  printBanner(run);
  PathList paths = createPathList();
  const std::string modeLetter = line.modeWord.substr(0, 1);
  // The list passes take their turn before anything else; Init takes it
  // after its first line, which every Init failure follows. The usage text
  // needs no turn.
  if (modeLetter == "T" || modeLetter == "K" || modeLetter == "R") takePassTurn(run);
  if (modeLetter == "I") runInitPass(run, pattern, line.directoryPrefix, paths);
  if (modeLetter == "T") runTPass(run, paths);
  if (modeLetter == "K") runKPass(run, paths);
  if (modeLetter == "R") runRPass(run, paths);
  printUsage(run);
  printLine(run, "Exiting with Errorlevel 0");
  endProgram(run, 0);
}

void printBanner(Run& run) {
  printLine(run, "");
  printLine(run, "");
  printLine(run, std::string("Dravolk V") + std::string(versionText) + std::string(creditLine));
}

void printUsage(Run& run) {
  for (const std::string_view line : usageLines) printLine(run, line);
}

void reportFatalFailure(Run& run, int failureNumber) {
  if (!run.trap.enter()) endProgram(run, 255);
  printLine(run, "A Fatal error has occured please write down the number");
  if (failureNumber == failure::pathNotFound) printLine(run, "Invalid netmail directory supplied");
  printText(run, "Error Number");
  printNumber(run, static_cast<std::int16_t>(failureNumber));
  printLine(run, "<------Write down this number");
  printLine(run, "Exiting with errorlevel 255");
  endProgram(run, 255);
}

}  // namespace dravolk
