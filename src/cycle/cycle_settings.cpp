// The cycle's settings file as data: the parser of its lines and the checks
// of every value.
#include "cycle/cycle_settings.h"

#include <algorithm>
#include <map>

#include "cycle/cycle_failure.h"

namespace dravolk::cycle {

// The one table of names and defaults, built at the first call and shared after it.
// parseSettingsText refuses a name that is not in it, and resolveSettings takes from it both the
// defaults and the names to ask the environment for. A setting read through Values must therefore
// stand here first. The defaults alone do not resolve: CLEAR_SENT_AFTER_TOSS is yes while
// NODE_ADDRESSES is empty, so a node has to name its addresses.
const std::vector<SettingDefinition>& settingDefinitions() {
  static const std::vector<SettingDefinition> definitions = {
      {"ROBOT", "vorn -R"},
      {"ROBOT_CONFIGS", "/etc/vorn/vorn.cf1 /etc/vorn/vorn.cf2 /etc/vorn/vorn.cf3"},
      {"ROBOT_OK", "0"},
      {"ROBOT_TIMEOUT", "1800"},
      {"TOSS", "crashmail SETTINGS /var/spool/ftn/crashmail/crashmail.prefs TOSS"},
      {"TOSS_OK", "0"},
      {"SCAN", "crashmail SETTINGS /var/spool/ftn/crashmail/crashmail.prefs SCAN"},
      {"NETMAIL_DIR", "/var/spool/ftn/msg/netmail"},
      {"WORK_DIR", "/var/spool/ftn/dravolk"},
      {"DRAVOLK", "dravolk"},
      {"DRAVOLK_UNSENT", "dravolk-unsent"},
      {"CLEAR_SENT_AFTER_TOSS", "yes"},
      {"NODE_ADDRESSES", ""},
      {"FINAL_PASS", "R"},
      {"LOCK_WAIT", "600"},
      {"LOG_FILE", "/var/log/dravolk/cycle.log"},
      {"LOG_LEVEL", "normal"},
      {"SYSLOG", "yes"},
      {"RESUME_ATTEMPTS", "3"},
      {"MIN_FREE_KB", "4096"},
      {"NUMBER_WARNING", "30000"},
      {"RENUMBER", "no"},
      {"RENUMBER_COMMAND", "crashmaint SETTINGS /var/spool/ftn/crashmail/crashmail.prefs PACK PATTERN NETMAIL"},
      {"STEP_TIMEOUT", "1800"},
      {"HOLD_RETRY", "3600"},
      {"STEP_UMASK", "027"},
      {"TOSS_BUSY_FILE", "/var/spool/ftn/crashmail/crashmail.prefs.busy"},
  };
  return definitions;
}

namespace {

// A newline is not a blank here; the two splitters test for it themselves.
bool isBlank(char c) { return c == ' ' || c == '\t'; }
// Plain ASCII ranges, so the locale cannot change which names are accepted.
bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isNameByte(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }

[[noreturn]] void badLine(const std::string& file, int line, const std::string& why) {
  refuse(file + ":" + std::to_string(line) + ": " + why);
}

// One shell word without expansion, from `at` on; `at` is left behind it.
std::string readValue(std::string_view text, std::size_t& at, const std::string& name, const std::string& file,
                      int line) {
  // Quoted and bare pieces that touch are joined into one value: 'a b'"c"d gives a bcd. Only a
  // blank outside quotes or the end of the line stops the reading, so NAME= and NAME='' both give
  // an empty value.
  std::string value;
  // Remembers that a \" was kept, so that a missing end quote can be explained: in "C:\fido\" the
  // last two bytes are taken as a kept quote and the line runs out.
  bool keptQuote = false;
  while (at < text.size() && !isBlank(text[at])) {
    const char c = text[at];
    if (c == '\'') {
      // Nothing is special between single quotes, so the next ' ends them, and a ' itself cannot
      // stand inside.
      const std::size_t end = text.find('\'', at + 1);
      if (end == std::string_view::npos) badLine(file, line, "a ' is not closed");
      value.append(text.substr(at + 1, end - at - 1));
      at = end + 1;
    } else if (c == '"') {
      ++at;
      for (;;) {
        if (at >= text.size()) {
          // C:\fido\" reads as a kept quote, as a shell reads it.
          badLine(file, line, keptQuote ? "a \" is not closed (in \"...\" a \\\" is a \" kept in the value: a path "
                                          "that ends in \\ goes in '...')"
                                        : "a \" is not closed");
        }
        const char d = text[at];
        if (d == '"') {
          ++at;
          break;
        }
        // Inside double quotes a backslash is dropped only before these four characters:
        // "C:\\fido" and "C:\fido" both give C:\fido. The length is tested first, so a backslash
        // at the very end is not read past.
        if (d == '\\' && at + 1 < text.size() &&
            (text[at + 1] == '"' || text[at + 1] == '\\' || text[at + 1] == '$' || text[at + 1] == '`')) {
          keptQuote = keptQuote || text[at + 1] == '"';
          value += text[at + 1];
          at += 2;
          continue;
        }
        // A shell would expand these two inside double quotes, and the value would differ from
        // what is written, so they are refused and not taken literally.
        if (d == '$' || d == '`') badLine(file, line, "a value is taken as it is written: no $ or ` (put it in '...')");
        value += d;
        ++at;
      }
    } else if (c == '\\') {
      // A shell drops it (C:\fido\netmail would be C:fidonetmail): the
      // cycle would act elsewhere.
      badLine(file, line,
              name + " has a \\ outside quotes, which a shell drops: put the value in '...', where every character "
                     "stays as written (as in NETMAIL_DIR='C:\\fido\\netmail'), or in \"...\"");
    } else if (c == '$' || c == '`' || c == ';' || c == '&' || c == '|' || c == '<' || c == '>' || c == '(' ||
               c == ')') {
      // Bare, these would start an expansion, a second command or a redirection in a shell; as
      // data they could only be a mistake in quoting.
      badLine(file, line, std::string("a value is taken as it is written: '") + c + "' must be quoted");
    } else {
      value += c;
      ++at;
    }
  }
  return value;
}

}  // namespace

std::vector<std::pair<std::string, RawSetting>> parseSettingsText(std::string_view text, const std::string& fileName) {
  // Lines are kept in the file's order with repeated names among them, since resolveSettings lets
  // the last one win. The first bad line ends the reading with a refusal.
  std::vector<std::pair<std::string, RawSetting>> lines;
  int lineNumber = 0;
  // The mark that Windows editors put before UTF-8 text.
  std::size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // Counted before blank and comment lines are skipped, so the number in a message is the one an
    // editor shows.
    ++lineNumber;
    // One CR is dropped for files with CR LF line ends; otherwise it would become part of a bare
    // value, and yes would not be read as yes.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t at = 0;
    while (at < line.size() && isBlank(line[at])) ++at;
    if (at == line.size() || line[at] == '#') continue;
    // The word counts as a prefix only with a blank behind it. A line export=1 is read as a
    // setting named export and refused as unknown.
    if (line.substr(at).starts_with("export") && at + 6 < line.size() && isBlank(line[at + 6])) {
      at += 6;
      while (at < line.size() && isBlank(line[at])) ++at;
    }
    const std::size_t nameStart = at;
    if (at == line.size() || !isNameStart(line[at])) badLine(fileName, lineNumber, "not a line NAME=value");
    while (at < line.size() && isNameByte(line[at])) ++at;
    const std::string name(line.substr(nameStart, at - nameStart));
    if (at == line.size() || line[at] != '=') badLine(fileName, lineNumber, "not a line NAME=value");
    ++at;
    const auto& known = settingDefinitions();
    // An unknown name is refused, not skipped, so a misspelt setting cannot quietly leave its
    // default in force.
    if (std::none_of(known.begin(), known.end(), [&](const SettingDefinition& d) { return name == d.name; })) {
      badLine(fileName, lineNumber, "no setting is named " + name);
    }
    std::string value = readValue(line, at, name, fileName, lineNumber);
    while (at < line.size() && isBlank(line[at])) ++at;
    // A comment after the value needs a blank before it: in SYSLOG=yes # note the value is yes,
    // but SYSLOG=yes#note gives yes#note. Any other text here, as in TOSS=crashmail TOSS, means
    // that quotes were left out.
    if (at < line.size() && line[at] != '#') {
      badLine(fileName, lineNumber, name + "'s value has blanks: put it in quotes");
    }
    // The file and line go with the value, so that a check made much later in resolveSettings can
    // still name the place.
    lines.push_back({name, RawSetting{std::move(value), SettingOrigin{fileName, lineNumber, false}}});
  }
  return lines;
}

std::vector<std::string> splitWords(std::string_view text) {
  // Quotes mean nothing to this splitter, and it neither fails nor gives an empty word;
  // cycle_report.cpp uses it for the lines of the tosser's own file.
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (isBlank(text[at]) || text[at] == '\n')) ++at;
    const std::size_t from = at;
    while (at < text.size() && !isBlank(text[at]) && text[at] != '\n') ++at;
    // Blanks at the end of the text leave from equal to at, and this keeps them from adding an
    // empty word.
    if (at > from) words.emplace_back(text.substr(from, at - from));
  }
  return words;
}

std::vector<std::string> splitSettingWords(std::string_view value) {
  // Second reading of quotes, after readValue took the outer ones off: ROBOT_CONFIGS='"/etc/a
  // b.cf1" /etc/c.cf2' arrives here with its double quotes and gives two words, the first with a
  // blank in it. There are no escapes, so a backslash is an ordinary character.
  std::vector<std::string> words;
  std::size_t at = 0;
  for (;;) {
    while (at < value.size() && (isBlank(value[at]) || value[at] == '\n')) ++at;
    // Tested after the blanks are skipped, so trailing blanks add no word and an empty value gives
    // an empty list.
    if (at == value.size()) return words;
    std::string word;
    while (at < value.size() && !isBlank(value[at]) && value[at] != '\n') {
      const char c = value[at];
      if (c != '\'' && c != '"') {
        word += c;
        ++at;
        continue;
      }
      // Only a quote of the same kind closes it, so the other kind can stand inside. Quotes may
      // also open in mid-word: a"b c"d is the one word ab cd. A pair with nothing inside gives an
      // empty word, which the callers have to test for.
      const std::size_t end = value.find(c, at + 1);
      if (end == std::string_view::npos) {
        refuse(std::string("a ") + c + " is not closed among its words (a word with blanks goes in '...' or \"...\")");
      }
      word.append(value.substr(at + 1, end - at - 1));
      at = end + 1;
    }
    words.push_back(std::move(word));
  }
}

namespace {

struct Values {
  // Holds an entry for each known setting once resolveSettings has put in the defaults; the
  // readers below rely on that, as at() throws for a name that is not there.
  std::map<std::string, RawSetting> byName;

  const RawSetting& raw(const char* name) const { return byName.at(name); }
  const std::string& text(const char* name) const { return raw(name).value; }

  [[noreturn]] void bad(const char* name, const std::string& why) const {
    // Only a value from the file has a file name in its origin. Defaults and values from the
    // environment are refused with the reason alone.
    const SettingOrigin& origin = raw(name).origin;
    if (!origin.file.empty()) refuse(origin.file + ":" + std::to_string(origin.line) + ": " + why);
    refuse(why);
  }

  bool yesOrNo(const char* name) const {
    // Just these two spellings pass; Yes, 1 or an empty value is refused and not taken as no.
    const std::string& value = text(name);
    if (value == "yes") return true;
    if (value == "no") return false;
    bad(name, std::string(name) + " is yes or no, not '" + value + "'");
  }

  static bool isNumber(std::string_view value) {
    // At most nine digits: 999999999 still fits a 32-bit int, so stol here and stoi in statuses
    // cannot overflow. A sign, a blank or an empty value fails the test.
    return !value.empty() && value.size() <= 9 &&
           std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
  }

  long number(const char* name) const {
    const std::string& value = text(name);
    if (!isNumber(value)) bad(name, std::string(name) + " is a whole number, not '" + value + "'");
    return std::stol(value);
  }

  // A value's words, for every setting that is a list or a command.
  std::vector<std::string> words(const char* name) const {
    const RawSetting& setting = raw(name);
    try {
      // splitSettingWords does not know whose value it splits, so its refusal is caught and given
      // again with the setting's name and place.
      return splitSettingWords(setting.value);
    } catch (const CycleFailure& failure) {
      bad(name, std::string(name) + (setting.origin.fromEnvironment ? " (in the environment): " : ": ") + failure.text);
    }
  }

  std::vector<int> statuses(const char* name) const {
    std::vector<int> list;
    bool allNumbers = true;
    for (const std::string& word : words(name)) {
      if (isNumber(word)) {
        list.push_back(std::stoi(word));
      } else {
        allNumbers = false;
      }
    }
    // "0 1" gives the statuses 0 and 1. An empty list is refused too, since no exit status could
    // then count as success.
    if (!allNumbers || list.empty()) {
      bad(name, std::string(name) + " is a list of exit statuses, not '" + text(name) + "'");
    }
    return list;
  }

  std::vector<std::string> command(const char* name) const {
    std::vector<std::string> list = words(name);
    // The second test catches a value that begins with a quoted nothing, whose first word exists
    // but is empty.
    if (list.empty() || list.front().empty()) bad(name, std::string(name) + " names no command");
    return list;
  }

  // One program: its path as written, blanks and all, as it always was;
  // quoted as a command's first word is, the one word inside the quotes.
  std::string program(const char* name) const {
    const std::string& value = text(name);
    // Without quotes the whole value is one path: /opt/my tools/dravolk is not split at its blank.
    // With quotes it is read as a command and must come out as exactly one word.
    if (value.find_first_of("'\"") == std::string::npos) {
      if (value.find_first_not_of(" \t\n") == std::string::npos) bad(name, std::string(name) + " names no command");
      return value;
    }
    const std::vector<std::string> list = command(name);
    if (list.size() != 1) {
      bad(name, std::string(name) + " names one program, not " + std::to_string(list.size()) +
                    " words: put its whole path in the quotes");
    }
    return list.front();
  }
};

// zone:net/node or zone:net/node.point, digits only.
bool isNodeAddress(std::string_view address) {
  std::size_t at = 0;
  // Steps over a run of digits and tells whether there was at least one; at is shared with the
  // tests below, so their order is the grammar.
  auto digits = [&]() {
    const std::size_t from = at;
    while (at < address.size() && address[at] >= '0' && address[at] <= '9') ++at;
    return at > from;
  };
  // The end is tested before the byte is read and stepped over. 2:280/1.5 passes as 2, 280, 1 and
  // the point 5, while 2:280 stops at the missing slash and "2:280/1." at the missing point
  // number. The size of the numbers is not judged.
  if (!digits() || at == address.size() || address[at++] != ':') return false;
  if (!digits() || at == address.size() || address[at++] != '/') return false;
  if (!digits()) return false;
  if (at == address.size()) return true;
  if (address[at++] != '.') return false;
  return digits() && at == address.size();
}

}  // namespace

Settings resolveSettings(const std::vector<std::pair<std::string, RawSetting>>& fileLines,
                         const std::function<std::optional<std::string>(const char*)>& environment) {
  Values values;
  for (const SettingDefinition& definition : settingDefinitions()) {
    // Three layers are laid over one another: the default, then the file, then the environment,
    // each replacing the one before. Values are checked only after that, so a bad one in the file
    // does no harm when the environment replaces it.
    values.byName[definition.name] = RawSetting{definition.defaultValue, {}};
  }
  // The last line of a name wins, as it did when the file was sourced.
  for (const auto& [name, raw] : fileLines) values.byName[name] = raw;
  for (const SettingDefinition& definition : settingDefinitions()) {
    // Any value that comes back counts, an empty one too, so an empty variable can wipe out what
    // the file says.
    if (std::optional<std::string> value = environment(definition.name)) {
      values.byName[definition.name] = RawSetting{*value, SettingOrigin{{}, 0, true}};
    }
  }

  Settings settings;
  const std::string& finalPass = values.text("FINAL_PASS");
  if (finalPass != "K" && finalPass != "R") values.bad("FINAL_PASS", "FINAL_PASS is K or R, not '" + finalPass + "'");
  // The test above leaves only one-letter values, so the first character is the whole setting.
  settings.finalPass = finalPass[0];
  settings.clearSentAfterToss = values.yesOrNo("CLEAR_SENT_AFTER_TOSS");
  settings.syslog = values.yesOrNo("SYSLOG");
  settings.renumber = values.yesOrNo("RENUMBER");
  const std::string& level = values.text("LOG_LEVEL");
  if (level != "normal" && level != "verbose") {
    values.bad("LOG_LEVEL", "LOG_LEVEL is normal or verbose, not '" + level + "'");
  }
  settings.verbose = level == "verbose";
  settings.lockWait = values.number("LOCK_WAIT");
  settings.robotTimeout = values.number("ROBOT_TIMEOUT");
  settings.minFreeKb = values.number("MIN_FREE_KB");
  settings.numberWarning = values.number("NUMBER_WARNING");
  settings.resumeAttempts = values.number("RESUME_ATTEMPTS");
  settings.stepTimeout = values.number("STEP_TIMEOUT");
  settings.holdRetry = values.number("HOLD_RETRY");
  // With 0, a record without a single failed attempt would already count as held, because
  // printStatus compares attempts >= RESUME_ATTEMPTS.
  if (settings.resumeAttempts < 1) {
    values.bad("RESUME_ATTEMPTS", "RESUME_ATTEMPTS is at least 1, not '" + values.text("RESUME_ATTEMPTS") + "'");
  }
  // The highest limit allowed is 32766. The warning needs a number above the limit, so at 32767 it
  // could never be given.
  if (settings.numberWarning >= 32767) {
    values.bad("NUMBER_WARNING", "NUMBER_WARNING must stay below 32767, the highest message number, not '" +
                                     values.text("NUMBER_WARNING") + "'");
  }
  if (settings.holdRetry < 1) {
    values.bad("HOLD_RETRY", "HOLD_RETRY is at least 1, not '" + values.text("HOLD_RETRY") + "'");
  }
  const std::string& mask = values.text("STEP_UMASK");
  // One to four octal digits; testing them first means that stoul has neither a bad character nor
  // an overflow to deal with.
  if (mask.empty() || mask.size() > 4 || !std::all_of(mask.begin(), mask.end(), [](char c) { return c >= '0' && c <= '7'; })) {
    values.bad("STEP_UMASK", "STEP_UMASK is an octal mask like 027, not '" + mask + "'");
  }
  // Read in base 8, so 027 is 23 in decimal. The mask keeps the nine permission bits and drops a
  // fourth digit: 7027 becomes 027.
  settings.stepUmask = static_cast<unsigned>(std::stoul(mask, nullptr, 8)) & 0777;
  settings.tossOk = values.statuses("TOSS_OK");
  settings.robotOk = values.statuses("ROBOT_OK");
  // The text is kept beside the parsed list, as it was written.
  settings.tossOkText = values.text("TOSS_OK");
  settings.robotOkText = values.text("ROBOT_OK");
  settings.robotConfigs = values.words("ROBOT_CONFIGS");
  if (settings.robotConfigs.empty()) values.bad("ROBOT_CONFIGS", "ROBOT_CONFIGS names no configuration");
  // A quoted nothing among the words gives an empty name, which the test for an empty list does
  // not see.
  if (std::any_of(settings.robotConfigs.begin(), settings.robotConfigs.end(),
                  [](const std::string& config) { return config.empty(); })) {
    values.bad("ROBOT_CONFIGS", "ROBOT_CONFIGS holds an empty configuration name");
  }
  settings.robot = values.command("ROBOT");
  settings.toss = values.command("TOSS");
  settings.scan = values.command("SCAN");
  settings.dravolk = values.program("DRAVOLK");
  // Judged only when the step is switched on, so a bad value for a program that is not used cannot
  // stop a start.
  settings.dravolkUnsent =
      settings.clearSentAfterToss ? values.program("DRAVOLK_UNSENT") : values.text("DRAVOLK_UNSENT");
  // With the switch off, nodeAddresses stays empty and the setting's text is not looked at.
  if (settings.clearSentAfterToss) {
    for (const std::string& address : values.words("NODE_ADDRESSES")) {
      if (!isNodeAddress(address)) {
        values.bad("NODE_ADDRESSES",
                   "NODE_ADDRESSES holds '" + address + "', not an address like 2:280/1 or 2:280/1.5");
      }
      settings.nodeAddresses.push_back(address);
    }
    if (settings.nodeAddresses.empty()) {
      values.bad("NODE_ADDRESSES",
                 "NODE_ADDRESSES names no address of this node (needed with CLEAR_SENT_AFTER_TOSS=yes)");
    }
  }
  // Without RENUMBER the command may be empty, but it is still split into words, so an unclosed
  // quote in it is refused either way.
  settings.renumberCommand = settings.renumber ? values.command("RENUMBER_COMMAND") : values.words("RENUMBER_COMMAND");
  // The paths are copied as written. Whether their directories are acceptable is judged when they
  // are opened, not here, so this function needs no look at the disk.
  settings.netmailDir = values.text("NETMAIL_DIR");
  settings.workDir = values.text("WORK_DIR");
  settings.logFile = values.text("LOG_FILE");
  settings.tossBusyFile = values.text("TOSS_BUSY_FILE");
  return settings;
}

}  // namespace dravolk::cycle
