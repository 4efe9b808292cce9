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

// Puts settings text and a made-up environment through parsing and resolving, then compares the
// resolved values or the exact words of the refusal. settingsOf joins the two stages and looks
// names up in a map instead of the process's variables; refusalOf calls it and turns a thrown
// CycleFailure into its text. Both supply one node address by default, because the default
// settings do not resolve without one. A test that passes its own environment replaces that
// default whole, so it has to give an address again or switch off the clearing of the Sent mark.
Settings settingsOf(const std::string& text, const Environment& environment = {{"NODE_ADDRESSES", "2:280/1"}}) {
  return resolveSettings(parseSettingsText(text, "cycle.conf"), [&](const char* name) -> std::optional<std::string> {
    const auto found = environment.find(name);
    // Absent and empty are different answers: nullopt leaves the setting to the file or its
    // default, while an empty string counts as a value and wins.
    if (found == environment.end()) return std::nullopt;
    return found->second;
  });
}

// Only CycleFailure is caught; an exception of another type passes through and fails the test.
std::string refusalOf(const std::string& text, const Environment& environment = {{"NODE_ADDRESSES", "2:280/1"}}) {
  try {
    settingsOf(text, environment);
  } catch (const CycleFailure& failure) {
    // Checked here, so each expected refusal is also held to exit status 2 without its test saying
    // so.
    EXPECT_EQ(failure.status, 2);
    return failure.text;
  }
  // No expected refusal reads like this, so bad input that is accepted fails the comparison with a
  // telling message.
  return "(accepted)";
}

// A settings file as a sysop fills it in: every commented NAME= line taken in.
std::string uncommented(const std::string& text) {
  std::string filled;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Only a # directly followed by a capital is removed: "#ROBOT=vorn" becomes "ROBOT=vorn",
    // while prose such as "# The robot" stays a comment. The size check keeps line[1] off a line
    // that is a lone #.
    if (line.starts_with("#") && line.size() > 1 && line[1] >= 'A' && line[1] <= 'Z') line.erase(0, 1);
    filled += line + "\n";
  }
  return filled;
}

// Binary mode keeps line ends as they are stored, also on a platform whose text mode converts
// them.
std::string fileText(const char* path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(CycleSettings, TheShippedFileParsesToTheDefaults) {
  std::ifstream shipped(DRAVOLK_SOURCE_DIR "/src/cycle/cycle.conf");
  std::stringstream text;
  text << shipped.rdbuf();
  // A file that did not open reads as empty text; stopping here gives one plain failure instead of
  // one for every setting.
  ASSERT_FALSE(text.str().empty());
  // Every setting is in it, commented out, with the program's default.
  for (const SettingDefinition& definition : settingDefinitions()) {
    const std::string name = definition.name;
    const std::string value = definition.defaultValue;
    // The line ends on both sides make this a match of a whole line: a default R is not found in
    // "#FINAL_PASS=RX", nor in a line where the name is indented.
    const bool plain = text.str().find("\n#" + name + "=" + value + "\n") != std::string::npos;
    const bool quoted = text.str().find("\n#" + name + "=\"" + value + "\"\n") != std::string::npos;
    EXPECT_TRUE(plain || quoted) << name << " is not in cycle.conf with its default '" << value << "'";
  }
  // Uncommented, as a sysop fills it in, it still parses.
  const Settings settings = settingsOf(uncommented(text.str()) + "NODE_ADDRESSES=\"2:280/1 2:280/1.5\"\n", {});
  // The environment was empty, so these values come from the filled-in file and the defaults. The
  // address line was appended last so that it wins over an earlier one.
  EXPECT_EQ(settings.robot, (std::vector<std::string>{"vorn", "-R"}));
  EXPECT_EQ(settings.robotConfigs.size(), 3u);
  EXPECT_EQ(settings.nodeAddresses, (std::vector<std::string>{"2:280/1", "2:280/1.5"}));
  EXPECT_EQ(settings.stepTimeout, 1800);
  EXPECT_EQ(settings.holdRetry, 3600);
  // The mask is read in base 8: 027 is 23 in decimal, not 27.
  EXPECT_EQ(settings.stepUmask, 027u);
  EXPECT_EQ(settings.finalPass, 'R');
  EXPECT_TRUE(settings.clearSentAfterToss);
}

TEST(CycleSettings, TheWindowsFileKeepsItsPathsAsWritten) {
  const std::string text = fileText(DRAVOLK_SOURCE_DIR "/release/windows/cycle.conf");
  ASSERT_FALSE(text.empty());
  std::string crlf;
  // Both branches have to be std::string for the conditional to have one type; each LF becomes CR
  // LF and other characters are copied.
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // As it is in the source and as the zip has it (CR LF), and filled in.
  for (const std::string& variant : {text, crlf, uncommented(text)}) {
    // With no environment at all, the file itself has to give a node address, or resolving would
    // throw.
    const Settings settings = settingsOf(variant, {});
    EXPECT_EQ(settings.netmailDir, "C:\\FD\\NETMAIL");
    EXPECT_EQ(settings.workDir, "C:\\FD\\DRAVOLK");
    EXPECT_EQ(settings.logFile, "C:\\FD\\LOG\\CYCLE.LOG");
    EXPECT_EQ(settings.dravolk, "C:\\FD\\DRAVOLK\\dravolk.exe");
    EXPECT_EQ(settings.dravolkUnsent, "C:\\FD\\DRAVOLK\\dravolk-unsent.exe");
    EXPECT_EQ(settings.robot, (std::vector<std::string>{"C:\\FD\\VORN\\VORN.EXE", "-R"}));
    EXPECT_EQ(settings.robotConfigs,
              (std::vector<std::string>{"C:\\FD\\VORN\\VORN.CF1", "C:\\FD\\VORN\\VORN.CF2", "C:\\FD\\VORN\\VORN.CF3"}));
    EXPECT_EQ(settings.toss, (std::vector<std::string>{"C:\\FD\\CRASHMAIL\\CRASHMAIL.EXE", "SETTINGS",
                                                       "C:\\FD\\CRASHMAIL\\CRASHMAIL.PREFS", "TOSS"}));
    EXPECT_EQ(settings.nodeAddresses, std::vector<std::string>{"2:280/1"});
  }
}

TEST(CycleSettings, ValuesAreReadAsAShellWouldQuoteThemAndNeverExpanded) {
  struct Case {
    const char* line;
    const char* robot;
  };
  // The rows are C++ literals, which adds a layer of escapes. The row with four backslashes is the
  // line ROBOT="C:\\fido" in a file, and its doubled backslash is read as one.
  const Case cases[] = {
      {"ROBOT=vorn", "vorn"},
      {"ROBOT=\"vorn -R\"", "vorn -R"},
      {"ROBOT='vorn -R'", "vorn -R"},
      {"  ROBOT=\"vorn -R\"   # the robot", "vorn -R"},
      {"export ROBOT=vorn", "vorn"},
      {"ROBOT=\"a \\\"b\\\" \\$HOME\"", "a \"b\" $HOME"},
      {"ROBOT='$HOME `x`'", "$HOME `x`"},
      {"ROBOT=\"vorn\"' -R'", "vorn -R"},
      {"ROBOT=vorn\r", "vorn"},
      {"\xEF\xBB\xBFROBOT=vorn", "vorn"},
      // Within "..." a backslash stays unless it escapes \ " $ `; within '...' always.
      {"ROBOT=\"C:\\fido\\vorn.exe\"", "C:\\fido\\vorn.exe"},
      {"ROBOT=\"C:\\\\fido\"", "C:\\fido"},
      {"ROBOT='C:\\fido\\'", "C:\\fido\\"},
      {"ROBOT=\"'C:\\Program Files\\Vorn\\vorn.exe' -R\"", "'C:\\Program Files\\Vorn\\vorn.exe' -R"},
  };
  for (const Case& row : cases) {
    // Only the parsing stage runs here, so a value is not yet split into words; that is why the
    // last row keeps its inner single quotes.
    const auto lines = parseSettingsText(std::string(row.line) + "\n", "f");
    // Has to be an ASSERT, since lines[0] below would be out of range if the line gave no setting.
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
      // A shell drops a backslash outside quotes: C:\fido\netmail would be C:fidonetmail.
      {"\nNETMAIL_DIR=C:\\fido\\netmail\n",
       "cycle.conf:2: NETMAIL_DIR has a \\ outside quotes, which a shell drops: put the value in '...', where every "
       "character stays as written (as in NETMAIL_DIR='C:\\fido\\netmail'), or in \"...\""},
      {"ROBOT=vorn\\ -R\n",
       "cycle.conf:1: ROBOT has a \\ outside quotes, which a shell drops: put the value in '...', where every "
       "character stays as written (as in NETMAIL_DIR='C:\\fido\\netmail'), or in \"...\""},
      {"WORK_DIR=\"C:\\fido\\\"\n",
       "cycle.conf:1: a \" is not closed (in \"...\" a \\\" is a \" kept in the value: a path that ends in \\ goes "
       "in '...')"},
  };
  // The default environment supplies an address, so a missing one cannot be the refusal seen here.
  for (const Case& row : cases) EXPECT_EQ(refusalOf(row.text), row.refusal) << row.text;
}

TEST(CycleSettings, AQuotedWordInAValueKeepsItsBlanks) {
  using Words = std::vector<std::string>;
  struct Case {
    const char* name;
    const char* value;  // as the environment gives it, or a file's line after its own quotes
    Words words;
  };
  // These quotes are a second layer, applied when a value is split. In a'b c'd the pieces a, "b c"
  // and d join into the one word "ab cd". A backslash escapes nothing at this layer, so "C:\fido\"
  // closes at its last quote, whereas the same text as a file's own quoting would be left open.
  const Case cases[] = {
      {"ROBOT", "'C:\\Program Files\\Vorn\\vorn.exe' -R", {"C:\\Program Files\\Vorn\\vorn.exe", "-R"}},
      {"ROBOT", "\"/opt/my robot/vorn\" -R -x", {"/opt/my robot/vorn", "-R", "-x"}},
      // Pieces join; each quote keeps the other; nothing escapes.
      {"ROBOT", "vorn a'b c'd", {"vorn", "ab cd"}},
      {"ROBOT", "vorn \"it's\" 'say \"hi\"'", {"vorn", "it's", "say \"hi\""}},
      {"ROBOT", "\"C:\\fido\\\" -R", {"C:\\fido\\", "-R"}},
      {"TOSS", "crashmail '' TOSS", {"crashmail", "", "TOSS"}},
      {"SCAN", "'/opt/crash mail/crashmail' SETTINGS '/etc/ftn/crash mail.prefs' SCAN",
       {"/opt/crash mail/crashmail", "SETTINGS", "/etc/ftn/crash mail.prefs", "SCAN"}},
      {"ROBOT_CONFIGS", "'/etc/my vorn/cf1' /etc/vorn/cf2", {"/etc/my vorn/cf1", "/etc/vorn/cf2"}},
      {"NODE_ADDRESSES", "'2:280/1' \"2:280/1.5\"", {"2:280/1", "2:280/1.5"}},
      // Without quotes a value splits at blanks, tabs and line ends as it always did.
      {"ROBOT", " C:\\fido\\vorn.exe \t-R\n-x ", {"C:\\fido\\vorn.exe", "-R", "-x"}},
  };
  for (const Case& row : cases) {
    const std::string name = row.name;
    Environment environment{{"NODE_ADDRESSES", "2:280/1"}};
    // Assignment, not emplace: the NODE_ADDRESSES row has to replace the default address put in
    // above.
    environment[name] = row.value;
    const Settings fromEnvironment = settingsOf("", environment);
    // A name not listed here falls through to nodeAddresses, so a row for another setting needs
    // its own branch. The reference is to a member of fromEnvironment and is good for this pass of
    // the loop only.
    const Words& words = name == "ROBOT"            ? fromEnvironment.robot
                         : name == "TOSS"           ? fromEnvironment.toss
                         : name == "SCAN"           ? fromEnvironment.scan
                         : name == "ROBOT_CONFIGS"  ? fromEnvironment.robotConfigs
                                                    : fromEnvironment.nodeAddresses;
    EXPECT_EQ(words, row.words) << name << "=" << row.value;
    // Only the last row has no quotes. It must split just as splitWords does, which keeps plain
    // values independent of the quoting rule.
    if (std::string_view(row.value).find_first_of("'\"") == std::string_view::npos) {
      EXPECT_EQ(words, splitWords(row.value)) << row.value;
    }
  }
  // The same from the file, where the value has its own quotes around it.
  EXPECT_EQ(settingsOf("ROBOT=\"'C:\\Program Files\\Vorn\\vorn.exe' -R\"\n").robot,
            (Words{"C:\\Program Files\\Vorn\\vorn.exe", "-R"}));
  // Two layers come off in turn: parsing removes the single quotes, and splitting then uses the
  // double ones to keep the blank in the path.
  EXPECT_EQ(settingsOf("ROBOT='\"/opt/my robot/vorn\" -R'\n").robot, (Words{"/opt/my robot/vorn", "-R"}));
  // RENUMBER_COMMAND splits by the same rule.
  EXPECT_EQ(settingsOf("RENUMBER=yes\nRENUMBER_COMMAND=\"'/opt/crash mail/crashmaint' PACK\"\n").renumberCommand,
            (Words{"/opt/crash mail/crashmaint", "PACK"}));

  // One program: its path as written, blanks and all; in quotes, the one word in them.
  struct Program {
    const char* value;
    const char* program;
  };
  // Without quotes the value is one path and is not split at its blanks, unlike ROBOT's. With
  // quotes the blanks around them are dropped.
  const Program programs[] = {
      {"/opt/my dravolk/dravolk", "/opt/my dravolk/dravolk"},
      {"C:\\Program Files\\Dravolk\\dravolk.exe", "C:\\Program Files\\Dravolk\\dravolk.exe"},
      {"'C:\\Program Files\\Dravolk\\dravolk.exe'", "C:\\Program Files\\Dravolk\\dravolk.exe"},
      {" \"/opt/my dravolk/dravolk\" ", "/opt/my dravolk/dravolk"},
  };
  for (const Program& row : programs) {
    // DRAVOLK_UNSENT is only looked at while CLEAR_SENT_AFTER_TOSS is on, which its default
    // provides here.
    const Settings settings =
        settingsOf("", {{"NODE_ADDRESSES", "2:280/1"}, {"DRAVOLK", row.value}, {"DRAVOLK_UNSENT", row.value}});
    EXPECT_EQ(settings.dravolk, row.program) << row.value;
    EXPECT_EQ(settings.dravolkUnsent, row.program) << row.value;
  }
}

TEST(CycleSettings, AWordListThatCannotBeSplitIsRefusedWithItsPlace) {
  struct Case {
    const char* text;
    Environment environment;
    const char* refusal;
  };
  // Shared ending of the refusals for an open quote. Rows that stop at the quote character get it
  // appended below.
  const std::string open = " is not closed among its words (a word with blanks goes in '...' or \"...\")";
  // A value from the file is refused with its file and line, one from the environment with "(in
  // the environment)" when it cannot be split. An empty first word is no command even if more
  // words follow, and a program value with quotes is split, so '/opt/dravolk' -x counts as 2
  // words.
  const Case cases[] = {
      {"\nROBOT=\"'C:\\Program Files\\vorn.exe -R\"\n", {}, "cycle.conf:2: ROBOT: a '"},
      {"", {{"ROBOT", "\"/opt/my robot/vorn -R"}}, "ROBOT (in the environment): a \""},
      {"", {{"ROBOT_CONFIGS", "cf1 'cf2"}}, "ROBOT_CONFIGS (in the environment): a '"},
      {"TOSS_OK=\"0 '1\"\n", {}, "cycle.conf:1: TOSS_OK: a '"},
      {"DRAVOLK=\"'/opt/dravolk\"\n", {}, "cycle.conf:1: DRAVOLK: a '"},
      {"RENUMBER=yes\nRENUMBER_COMMAND=\"'crashmaint\"\n", {}, "cycle.conf:2: RENUMBER_COMMAND: a '"},
      {"ROBOT=\"'' -R\"\n", {}, "cycle.conf:1: ROBOT names no command"},
      {"ROBOT_CONFIGS=\"cf1 ''\"\n", {}, "cycle.conf:1: ROBOT_CONFIGS holds an empty configuration name"},
      {"DRAVOLK=\"'/opt/dravolk' -x\"\n", {},
       "cycle.conf:1: DRAVOLK names one program, not 2 words: put its whole path in the quotes"},
      {"", {{"DRAVOLK_UNSENT", " "}}, "DRAVOLK_UNSENT names no command"},
      {"RENUMBER=yes\nRENUMBER_COMMAND=\n", {}, "cycle.conf:2: RENUMBER_COMMAND names no command"},
  };
  for (const Case& row : cases) {
    Environment environment = row.environment;
    // emplace adds the address only where the row has not set one, so a row could test its own.
    // The copy is needed because the rows are const.
    environment.emplace("NODE_ADDRESSES", "2:280/1");
    std::string expected = row.refusal;
    // "ROBOT: a '" ends in a quote and gets the shared ending; "ROBOT names no command" does not
    // and is compared as it stands.
    if (expected.back() == '\'' || expected.back() == '"') expected += open;
    EXPECT_EQ(refusalOf(row.text, environment), expected) << row.text;
  }
  // Unused, a value is not looked at.
  EXPECT_NO_THROW(settingsOf("RENUMBER_COMMAND=\n"));
  // With the clearing off, neither the unsent program nor a node address is needed, so even an
  // empty environment resolves.
  EXPECT_NO_THROW(settingsOf("CLEAR_SENT_AFTER_TOSS=no\nDRAVOLK_UNSENT=\n", {}));
}

// The order of precedence is the environment, then the last line of that name in the file, then
// the default. Checks apply only to the value that won.
TEST(CycleSettings, TheEnvironmentWinsAndIsNamedAsSuch) {
  // The file's bad value is never looked at when the environment gives one.
  EXPECT_EQ(settingsOf("FINAL_PASS=X\nROBOT_CONFIGS=from-file\n", {{"FINAL_PASS", "K"}, {"NODE_ADDRESSES", "1:2/3"}})
                .robotConfigs,
            std::vector<std::string>{"from-file"});
  // The file sets FINAL_PASS too, and validly, yet the refusal carries no file or line, because
  // the bad value came from the environment.
  EXPECT_EQ(refusalOf("FINAL_PASS=K\n", {{"FINAL_PASS", "X"}, {"NODE_ADDRESSES", "1:2/3"}}),
            "FINAL_PASS is K or R, not 'X'");
  // Set but empty is a value, as it was for the sh program.
  EXPECT_EQ(refusalOf("", {{"ROBOT_CONFIGS", " "}, {"NODE_ADDRESSES", "1:2/3"}}), "ROBOT_CONFIGS names no configuration");
  // The last line of a name wins, as in a sourced file.
  EXPECT_EQ(settingsOf("FINAL_PASS=K\nFINAL_PASS=R\n").finalPass, 'R');
}

TEST(CycleSettings, TheNodeAddressesAreNeededOnlyToClearTheSentMark) {
  // Neither the text nor the environment gives an address, and the clearing is on by default, so
  // the lack itself is refused.
  EXPECT_EQ(refusalOf("", {}), "NODE_ADDRESSES names no address of this node (needed with CLEAR_SENT_AFTER_TOSS=yes)");
  EXPECT_NO_THROW(settingsOf("CLEAR_SENT_AFTER_TOSS=no\n", {}));
  // Each entry breaks the form in one way: no slash, a second point, a second colon, a zone that
  // is no number, and then an empty part after the slash, before the colon or after the point.
  for (const char* bad : {"2:280", "2:280/1.5.6", "2:2:80/1", "x:1/2", "2:280/", ":280/1", "2:280/1."}) {
    EXPECT_EQ(refusalOf("", {{"NODE_ADDRESSES", bad}}),
              "NODE_ADDRESSES holds '" + std::string(bad) + "', not an address like 2:280/1 or 2:280/1.5");
  }
  // The bound is exclusive: 32767 itself is already refused.
  EXPECT_EQ(refusalOf("NUMBER_WARNING=32767\n"),
            "cycle.conf:1: NUMBER_WARNING must stay below 32767, the highest message number, not '32767'");
  EXPECT_EQ(refusalOf("RESUME_ATTEMPTS=0\n"), "cycle.conf:1: RESUME_ATTEMPTS is at least 1, not '0'");
  // Refused in the words used for something that is not a number, although 1234567890 is below
  // 2147483647, the largest signed 32-bit value; the accepted range ends earlier than that.
  EXPECT_EQ(refusalOf("ROBOT_TIMEOUT=1234567890\n"), "cycle.conf:1: ROBOT_TIMEOUT is a whole number, not '1234567890'");
}

}  // namespace
}  // namespace dravolk::cycle
