// The cycle's settings file read as data: the shipped file, the quotes a
// shell would take, the lines it refuses with their place, the environment
// winning, and the checks of every value.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "cycle/cycle_failure.h"
#include "cycle/cycle_settings.h"

namespace dravolk::cycle {
namespace {

using Environment = std::map<std::string, std::string>;

Settings settingsOf(const std::string& text, const Environment& environment = {{"NODE_ADDRESSES", "2:280/1"}}) {
  return resolveSettings(parseSettingsText(text, "cycle.conf"), [&](const char* name) -> std::optional<std::string> {
    const auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  });
}

std::string refusalOf(const std::string& text, const Environment& environment = {{"NODE_ADDRESSES", "2:280/1"}}) {
  try {
    settingsOf(text, environment);
  } catch (const CycleFailure& failure) {
    EXPECT_EQ(failure.status, 2);
    return failure.text;
  }
  return "(accepted)";
}

TEST(CycleSettings, TheShippedFileParsesToTheDefaults) {
  std::ifstream shipped(DRAVOLK_SOURCE_DIR "/src/cycle/cycle.conf");
  std::stringstream text;
  text << shipped.rdbuf();
  ASSERT_FALSE(text.str().empty());
  // Every setting is in it, commented out, with the program's default.
  for (const SettingDefinition& definition : settingDefinitions()) {
    const std::string name = definition.name;
    const std::string value = definition.defaultValue;
    const bool plain = text.str().find("\n#" + name + "=" + value + "\n") != std::string::npos;
    const bool quoted = text.str().find("\n#" + name + "=\"" + value + "\"\n") != std::string::npos;
    EXPECT_TRUE(plain || quoted) << name << " is not in cycle.conf with its default '" << value << "'";
  }
  // Uncommented, as a sysop fills it in, it still parses.
  std::string filled;
  std::istringstream lines(text.str());
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("#") && line.size() > 1 && line[1] >= 'A' && line[1] <= 'Z') line.erase(0, 1);
    filled += line + "\n";
  }
  const Settings settings = settingsOf(filled + "NODE_ADDRESSES=\"2:280/1 2:280/1.5\"\n", {});
  EXPECT_EQ(settings.robot, (std::vector<std::string>{"vorn", "-R"}));
  EXPECT_EQ(settings.robotConfigs.size(), 3u);
  EXPECT_EQ(settings.nodeAddresses, (std::vector<std::string>{"2:280/1", "2:280/1.5"}));
  EXPECT_EQ(settings.stepTimeout, 1800);
  EXPECT_EQ(settings.holdRetry, 3600);
  EXPECT_EQ(settings.stepUmask, 027u);
  EXPECT_EQ(settings.finalPass, 'R');
  EXPECT_TRUE(settings.clearSentAfterToss);
}

TEST(CycleSettings, ValuesAreReadAsAShellWouldQuoteThemAndNeverExpanded) {
  struct Case {
    const char* line;
    const char* robot;
  };
  const Case cases[] = {
      {"ROBOT=vorn", "vorn"},
      {"ROBOT=\"vorn -R\"", "vorn -R"},
      {"ROBOT='vorn -R'", "vorn -R"},
      {"  ROBOT=\"vorn -R\"   # the robot", "vorn -R"},
      {"export ROBOT=vorn", "vorn"},
      {"ROBOT=\"a \\\"b\\\" \\$HOME\"", "a \"b\" $HOME"},
      {"ROBOT='$HOME `x`'", "$HOME `x`"},
      {"ROBOT=vorn\\ -R", "vorn -R"},
      {"ROBOT=\"vorn\"' -R'", "vorn -R"},
      {"ROBOT=vorn\r", "vorn"},
  };
  for (const Case& row : cases) {
    const auto lines = parseSettingsText(std::string(row.line) + "\n", "f");
    ASSERT_EQ(lines.size(), 1u) << row.line;
    EXPECT_EQ(lines[0].second.value, row.robot) << row.line;
  }
}

TEST(CycleSettings, ABadLineEndsWithTwoNamingTheFileAndLine) {
  struct Case {
    const char* text;
    const char* refusal;
  };
  const Case cases[] = {
      {"# fine\nROBOTS=vorn\n", "cycle.conf:2: no setting is named ROBOTS"},
      {"ROBOT=vorn -R\n", "cycle.conf:1: ROBOT's value has blanks: put it in quotes"},
      {"\n\nROBOT=\"vorn\n", "cycle.conf:3: a \" is not closed"},
      {"ROBOT='vorn\n", "cycle.conf:1: a ' is not closed"},
      {"ROBOT=$HOME/vorn\n", "cycle.conf:1: a value is taken as it is written: '$' must be quoted"},
      {"ROBOT=\"$(rm -rf /)\"\n", "cycle.conf:1: a value is taken as it is written: no $ or ` (put it in '...')"},
      {"ROBOT=vorn; rm x\n", "cycle.conf:1: a value is taken as it is written: ';' must be quoted"},
      {"vorn -R\n", "cycle.conf:1: not a line NAME=value"},
      {"ROBOT =vorn\n", "cycle.conf:1: not a line NAME=value"},
      {"FINAL_PASS=X\n", "cycle.conf:1: FINAL_PASS is K or R, not 'X'"},
      {"\nLOCK_WAIT=10m\n", "cycle.conf:2: LOCK_WAIT is a whole number, not '10m'"},
      {"STEP_TIMEOUT=-1\n", "cycle.conf:1: STEP_TIMEOUT is a whole number, not '-1'"},
      {"HOLD_RETRY=0\n", "cycle.conf:1: HOLD_RETRY is at least 1, not '0'"},
      {"STEP_UMASK=089\n", "cycle.conf:1: STEP_UMASK is an octal mask like 027, not '089'"},
      {"TOSS_OK=\"0 x\"\n", "cycle.conf:1: TOSS_OK is a list of exit statuses, not '0 x'"},
      {"SYSLOG=true\n", "cycle.conf:1: SYSLOG is yes or no, not 'true'"},
      {"ROBOT_CONFIGS=\"\"\n", "cycle.conf:1: ROBOT_CONFIGS names no configuration"},
      {"TOSS=\" \"\n", "cycle.conf:1: TOSS names no command"},
  };
  for (const Case& row : cases) EXPECT_EQ(refusalOf(row.text), row.refusal) << row.text;
}

TEST(CycleSettings, TheEnvironmentWinsAndIsNamedAsSuch) {
  // The file's bad value is never looked at when the environment gives one.
  EXPECT_EQ(settingsOf("FINAL_PASS=X\nROBOT_CONFIGS=from-file\n", {{"FINAL_PASS", "K"}, {"NODE_ADDRESSES", "1:2/3"}})
                .robotConfigs,
            std::vector<std::string>{"from-file"});
  EXPECT_EQ(refusalOf("FINAL_PASS=K\n", {{"FINAL_PASS", "X"}, {"NODE_ADDRESSES", "1:2/3"}}),
            "FINAL_PASS is K or R, not 'X'");
  // Set but empty is a value, as it was for the sh program.
  EXPECT_EQ(refusalOf("", {{"ROBOT_CONFIGS", " "}, {"NODE_ADDRESSES", "1:2/3"}}), "ROBOT_CONFIGS names no configuration");
  // The last line of a name wins, as in a sourced file.
  EXPECT_EQ(settingsOf("FINAL_PASS=K\nFINAL_PASS=R\n").finalPass, 'R');
}

TEST(CycleSettings, TheNodeAddressesAreNeededOnlyToClearTheSentMark) {
  EXPECT_EQ(refusalOf("", {}), "NODE_ADDRESSES names no address of this node (needed with CLEAR_SENT_AFTER_TOSS=yes)");
  EXPECT_NO_THROW(settingsOf("CLEAR_SENT_AFTER_TOSS=no\n", {}));
  for (const char* bad : {"2:280", "2:280/1.5.6", "2:2:80/1", "x:1/2", "2:280/", ":280/1", "2:280/1."}) {
    EXPECT_EQ(refusalOf("", {{"NODE_ADDRESSES", bad}}),
              "NODE_ADDRESSES holds '" + std::string(bad) + "', not an address like 2:280/1 or 2:280/1.5");
  }
  EXPECT_EQ(refusalOf("NUMBER_WARNING=32767\n"),
            "cycle.conf:1: NUMBER_WARNING must stay below 32767, the highest message number, not '32767'");
  EXPECT_EQ(refusalOf("RESUME_ATTEMPTS=0\n"), "cycle.conf:1: RESUME_ATTEMPTS is at least 1, not '0'");
  EXPECT_EQ(refusalOf("ROBOT_TIMEOUT=1234567890\n"), "cycle.conf:1: ROBOT_TIMEOUT is a whole number, not '1234567890'");
}

}  // namespace
}  // namespace dravolk::cycle
