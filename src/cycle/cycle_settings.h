// The cycle's settings: KEY=value lines read as data, never run, the
// environment winning over the file, each value checked once with the place
// it came from, so that a refusal names the file and line.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravolk::cycle {

// One setting as known to the program: its name and its default.
struct SettingDefinition {
  const char* name;
  const char* defaultValue;
};
// Every setting, in the order of the man page; nothing else is accepted.
const std::vector<SettingDefinition>& settingDefinitions();

// Where a value came from: a file and line, the environment, or the default.
struct SettingOrigin {
  std::string file;  // empty: the environment or the default
  int line = 0;
  bool fromEnvironment = false;
};

struct RawSetting {
  std::string value;
  SettingOrigin origin;
};

// The lines of a settings file, parsed: name to value, with the line each
// came from. Quotes as a shell reads them ("..." with \" \\ \$ \` escapes,
// '...' literally, pieces joined); nothing is expanded, so a $ or ` outside
// single quotes, or a word after the value, is a bad line. Throws a
// CycleFailure (status 2) naming `fileName` and the line.
std::vector<std::pair<std::string, RawSetting>> parseSettingsText(std::string_view text, const std::string& fileName);

struct Settings {
  std::vector<std::string> robot;
  std::vector<std::string> robotConfigs;
  std::vector<int> robotOk;
  long robotTimeout = 1800;
  std::vector<std::string> toss;
  std::vector<int> tossOk;
  std::vector<std::string> scan;
  std::string netmailDir;
  std::string workDir;
  std::string dravolk;
  std::string dravolkUnsent;
  bool clearSentAfterToss = true;
  std::vector<std::string> nodeAddresses;
  char finalPass = 'R';
  long lockWait = 600;
  std::string logFile;
  bool verbose = false;
  bool syslog = true;
  long resumeAttempts = 3;
  long minFreeKb = 4096;
  long numberWarning = 30000;
  bool renumber = false;
  std::vector<std::string> renumberCommand;
  long stepTimeout = 1800;
  long holdRetry = 3600;
  unsigned stepUmask = 027;
  std::string tossBusyFile;
  // The words as given, for the log's lines.
  std::string robotOkText, tossOkText;
};

// The settings from the file's parsed lines and the environment (a lookup
// that answers a value or nothing), checked. Throws a CycleFailure (2)
// naming the first bad value and where it came from.
Settings resolveSettings(const std::vector<std::pair<std::string, RawSetting>>& fileLines,
                         const std::function<std::optional<std::string>(const char*)>& environment);

// Words split at blanks, as the sh program split its commands and lists.
std::vector<std::string> splitWords(std::string_view text);

// The words of a setting that is a command or a list (ROBOT, TOSS, SCAN,
// RENUMBER_COMMAND, ROBOT_CONFIGS, NODE_ADDRESSES, the status lists): split
// at blanks, as splitWords does, except that '...' or "..." keeps the blanks
// of a word (C:\Program Files\Vorn\vorn.exe) and the other quote. Nothing
// escapes and nothing is expanded, so a backslash is a character like any
// other and a Windows path stays as written. Throws a CycleFailure (2) for
// a quote that is not closed; the caller adds where the value came from.
std::vector<std::string> splitSettingWords(std::string_view value);

}  // namespace dravolk::cycle
