// The move from the batch-file cycle: see cycle_upgrade.h.
#include "cycle/cycle_upgrade.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/path_trust.h"

namespace dravolk::cycle {

namespace {

constexpr const char* batchSettingsName = "cycle-settings.cmd";
constexpr const char* heldName = "held";
constexpr const char* moving = " (README.txt, \"Moving from cycle.cmd\")";

bool endsWithFolded(const std::string& text, const std::string& tail) {
  if (text.size() < tail.size()) return false;
  return std::equal(tail.begin(), tail.end(), text.end() - static_cast<long>(tail.size()),
                    [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b + 32 : b); });
}

bool isDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// cycle.cmd's tokens are named %RANDOM%%RANDOM%-N.
bool isBatchToken(const std::string& name) {
  const std::size_t dash = name.find('-');
  return dash != std::string::npos && isDigits(name.substr(0, dash)) && isDigits(name.substr(dash + 1));
}

std::vector<ListedEntry> entriesOf(int directory) {
  std::vector<ListedEntry> entries = listDirectory(directory);
  std::erase_if(entries, [](const ListedEntry& entry) { return entry.name == "." || entry.name == ".."; });
  return entries;
}

// cycle.cmd's note of a stopped cycle, "robot 2 0" (its step, run and
// earlier attempts): the step as a sysop reads it, or "" for any other text.
std::string batchNoteStep(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  const std::size_t first = text.find(' ');
  const std::size_t second = first == std::string::npos ? first : text.find(' ', first + 1);
  if (second == std::string::npos) return {};
  const std::string step = text.substr(0, first);
  const std::string run = text.substr(first + 1, second - first - 1);
  if (!isDigits(run) || !isDigits(text.substr(second + 1))) return {};
  if (step == "robot") return "robot " + run + " (or the Tweek before it)";
  if (step == "final") return "the final pass";
  if (step == "scan") return "the scan";
  return {};
}

struct Token {
  std::string name;
  int handle = -1;
  bool hasHeld = false;
};

void closeAll(std::vector<Token>& tokens, int folder) {
  for (Token& token : tokens) {
    if (token.handle >= 0) close(token.handle);
    token.handle = -1;
  }
  if (folder >= 0) close(folder);
}

}  // namespace

void refuseBatchCycleSettings(CycleRun& run, const std::string& conf, bool named) {
  if (named) {
    if (endsWithFolded(conf, ".cmd") || endsWithFolded(conf, ".bat")) {
      refuseRun(run, "DRAVOLK_CYCLE_CONF names " + conf +
                         ", a batch file, as the former cycle.cmd read its settings; dravolk-cycle reads "
                         "NAME='value' lines: write the settings into a cycle.conf and name that file" + moving);
    }
    return;
  }
  const std::string name = splitPath(conf).second;
  if (name.empty() || name.size() >= conf.size()) return;
  const std::string batchSettings = conf.substr(0, conf.size() - name.size()) + batchSettingsName;
  if (!lookAtPath(batchSettings).exists) return;
  // Also beside a cycle.conf: the release's own, unpacked over the old
  // folder, would otherwise run with its examples in place of the node's.
  refuseRun(run, batchSettings + " holds the settings of the former cycle.cmd, which dravolk-cycle does not read: " +
                     "write them into " + conf + " as NAME='value' lines, then delete or rename " + batchSettings +
                     moving);
}

void settleBatchCycleLeftovers(CycleRun& run) {
  const std::string shown = workPath(run, lockName);
  const EntryFacts lock = lookAtEntry(run.work, lockName);
  // The cycle's own lock file, or what the lock's own checks refuse.
  if (lock.exists && !lock.regular && !lock.symbolicLink) {
    const JudgedDirectory folder = openJudgedDirectory(lockName, run.workPhysical);
    if (folder.handle >= 0) {
      const std::string removeIt = "once no cycle.cmd runs, remove the folder " + shown + moving;
      std::vector<Token> tokens;
      std::string foreign;
      for (const ListedEntry& entry : entriesOf(folder.handle)) {
        Token token{entry.name};
        if (!entry.regular && isBatchToken(entry.name)) {
          token.handle = openJudgedDirectory(entry.name, folder.physicalPath).handle;
        }
        bool known = token.handle >= 0;
        if (known) {
          for (const ListedEntry& inside : entriesOf(token.handle)) {
            const bool isHeld = inside.name == heldName && inside.regular && inside.size == 0;
            token.hasHeld = token.hasHeld || isHeld;
            known = known && isHeld;
          }
        }
        tokens.push_back(token);
        if (!known) {
          foreign = entry.name;
          break;
        }
      }
      if (!foreign.empty()) {
        closeAll(tokens, folder.handle);
        refuseRun(run, shown + " is a folder, not the cycle's lock file, and holds " + foreign +
                           ", which the former cycle.cmd never leaves there; " + removeIt);
      }
      // A running cycle.cmd, and every step it started, holds its token's
      // file open: that file cannot be removed while one of them runs.
      for (Token& token : tokens) {
        const UnheldRemoval removal = token.hasHeld ? removeUnheldFile(token.handle, heldName) : UnheldRemoval::removed;
        close(token.handle);
        token.handle = -1;
        if (removal == UnheldRemoval::held) {
          closeAll(tokens, folder.handle);
          refuseRun(run, shown + " is the lock folder of the former cycle.cmd, and " + token.name + "\\" + heldName +
                             " in it is held open: a cycle.cmd, or a step it started, still runs; this start "
                             "stops without touching anything, and a start after it has ended removes the folder",
                    exitStatus::lockHeld);
        }
        if (removal == UnheldRemoval::cannotTell) {
          closeAll(tokens, folder.handle);
          refuseRun(run, shown + " is a folder, not the cycle's lock file, and this host cannot tell whether a "
                             "cycle.cmd holds " + token.name + " in it; " + removeIt);
        }
        if (removal != UnheldRemoval::removed || !removeEmptyDirectory(folder.handle, token.name)) {
          closeAll(tokens, folder.handle);
          refuseRun(run, shown + " is the lock folder of the former cycle.cmd, and " + token.name +
                             " in it cannot be removed; " + removeIt,
                    exitStatus::lockHeld);
        }
      }
      close(folder.handle);
      // A cycle.cmd that started meanwhile has made a token of its own in it.
      if (!removeEmptyDirectory(run.work, lockName)) {
        refuseRun(run, shown + " is the lock folder of the former cycle.cmd, and it cannot be removed: a cycle.cmd "
                           "may have started meanwhile; " + removeIt,
                  exitStatus::lockHeld);
      }
      say(run, "removed " + shown + ", the lock folder that the former cycle.cmd left (no cycle.cmd held it)");
    }
  }

  // A stopped cycle.cmd's note: which of a Tweek and its robot run stopped
  // is not in it, and a wrong guess handles messages twice or never.
  const JudgedFile note = openJudgedFile(run.work, stateName, FileUse::read, false, false);
  if (note.verdict != FileVerdict::opened) return;
  std::string text;
  char bytes[64];
  long got = 0;
  while (text.size() < sizeof bytes && (got = read(note.handle, bytes, sizeof bytes)) > 0) {
    text.append(bytes, static_cast<std::size_t>(got));
  }
  close(note.handle);
  const std::string step = text.find('=') == std::string::npos ? batchNoteStep(text) : std::string();
  if (step.empty()) return;
  refuseRun(run, workPath(run, stateName) + " is the note of a cycle that the former cycle.cmd left stopped at " + step +
                     "; dravolk-cycle does not take it over: finish that cycle with the old cycle.cmd, then start "
                     "dravolk-cycle" + moving);
}

}  // namespace dravolk::cycle
