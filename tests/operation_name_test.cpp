// The name check of the file operations: whatever names came before, each
// comes out as a fresh check gives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "control/name_check.h"
#include "name_check_fixture.h"

namespace dravolk {
namespace {

using testing::MemoryFileSystem;

// What a check gives the file operations: the completed name, how much of
// it is the host's, its last part and whether that holds a wildcard; or
// the failure number.
std::string describe(const DosName& completed, std::string_view lastPart, bool wildcard) {
  return dosText(completed) + " (" + std::to_string(completed.hostComponents) + " host) last " +
         std::string(lastPart) + (wildcard ? " wild" : "");
}

template <typename Check>
std::string outcomeOf(Check check) {
  try {
    return check();
  } catch (const Failure& raised) {
    return std::to_string(raised.number);
  }
}

std::string afterOthers(Run& run, std::string_view name) {
  return outcomeOf([&] {
    const CheckedName checked = checkOperationName(run, name);
    return describe(checked.completed, checked.lastPart, checked.wildcard);
  });
}

std::string fresh(Run& run, std::string_view name) {
  return outcomeOf([&] {
    const DosName completed = checkName(run, name);
    const std::string_view last = completed.components.empty() ? "" : std::string_view(completed.components.back());
    return describe(completed, last, hasWildcard(completed));
  });
}

// The completed name as checkOperationName gives it, the form the other
// cases compare.
std::string keptCheck(Run& run, std::string_view name) {
  return testing::checkOutcome([&run, name]() -> DosName { return checkOperationName(run, name).completed; }, true);
}
std::string freshCheck(Run& run, std::string_view name) {
  return testing::checkOutcome([&run, name] { return checkName(run, name); }, true);
}

using OperationName = testing::NameCheckFixture;

// Each name follows the one before it: the same again, the same directory
// with another last part, a last part that climbs or names nothing,
// wildcards that come and go, bad names in between, other drives and
// absolute names.
const std::vector<std::vector<std::string>>& nameSequences() {
  static const std::string longPart(140, 'A');
  static const std::vector<std::vector<std::string>> sequences = {
      {"NET\\12.msg",   "NET\\12.msg",      "NET\\13.msg",   "net\\14.MSG",    "NET\\..",
       "NET\\15.msg",   "NET\\.",           "NET\\",         "NET\\16.msg",    "NET\\a.b.c",
       "NET\\17.msg",   "NET\\bad+name",    "NET\\18.msg",   "NET\\.hidden",   "NET\\19.msg",
       "NET\\" + longPart, "NET\\20.msg",   "NET/21.msg",    "NET\\22.msg",    "NET\\..\\..\\x",
       "NET\\..\\..\\y", "12.msg",          "13.msg",        "..",             "14.msg",
       "",              "x",                "C:15.msg",      "c:16.msg",       "C:17.msg",
       "D:18.msg",      "D:19.msg",         "D:..",          "D:20.msg",       "Q:1.msg",
       "\\FD\\1.msg",   "\\FD\\2.msg",      "\\FD\\..\\..",  "\\FD\\3.msg",    "\\..",
       "\\4.msg",       "LONGNAMEDIR\\LONGNAME12.MSG", "LONGNAMEDIR\\LONGNAME13.MSG", "LONGNAMEDIR\\A.B"},
      {"NET\\1.msg",  "NET\\1*.msg", "NET\\2.msg", "NET\\2.msg", "NET\\?.msg", "NET\\?.msg",
       "NET\\3.msg",  "OUT\\*.*",    "OUT\\4.msg", "NET\\bad+",  "NET\\5*",    "NET\\5",
       "D:6.msg",     "D:6?.msg",    "NET\\A*\\7", "NET\\7.msg", "12.msg",     "1*.msg",
       "NET\\*",      "NET\\*\\..",  "NET\\8.msg"},
  };
  return sequences;
}

TEST_F(OperationName, EveryNameOfASequenceComesOutAsAFreshCheckGivesIt) {
  for (const std::vector<std::string>& names : nameSequences()) {
    for (const bool shortens : {false, true}) {
      fs.setShortensNames(shortens);
      startFreshRun();
      for (const std::string& name : names) {
        SCOPED_TRACE(name + (shortens ? " (8.3)" : ""));
        EXPECT_EQ(afterOthers(run(), name), fresh(run(), name));
      }
    }
  }
}

// The file operations resolve a directory once for the names in it, by
// the key the check gives: two names must share it exactly when a fresh
// check puts their last parts in the same directory, the same part of it
// the host's own.
TEST_F(OperationName, NamesShareADirectoryKeyExactlyWhenTheyShareADirectory) {
  fs.setCurrentDirectory('D', "\\FD\\NET");  // the same text as C's, on another drive
  for (const std::vector<std::string>& names : nameSequences()) {
    for (const bool shortens : {false, true}) {
      fs.setShortensNames(shortens);
      startFreshRun();
      struct Seen {
        std::string name;
        std::string key;
        std::string directory;
      };
      std::vector<Seen> seen;
      for (const std::string& name : names) {
        std::string key;
        try {
          key = checkOperationName(run(), name).directoryKey;
        } catch (const Failure&) {
          continue;
        }
        DosName directory = checkName(run(), name);
        if (!directory.components.empty()) directory.components.pop_back();
        directory.hostComponents = std::min(directory.hostComponents, directory.components.size());
        seen.push_back({name, key, dosText(directory) + " " + std::to_string(directory.hostComponents)});
      }
      for (std::size_t i = 0; i < seen.size(); ++i) {
        for (std::size_t j = i + 1; j < seen.size(); ++j) {
          EXPECT_EQ(seen[i].key == seen[j].key, seen[i].directory == seen[j].directory)
              << seen[i].name << " and " << seen[j].name << (shortens ? " (8.3)" : "") << ": " << seen[i].directory
              << ", " << seen[j].directory;
        }
      }
    }
  }
}

// A current directory spelled as an absolute name spells it: the same
// text, but not the host's own spelling, is another key.
TEST_F(OperationName, TheHostsSpellingIsPartOfTheKey) {
  fs.setCurrentDirectory('C', "\\FD");
  const std::string relative(checkOperationName(run(), "x.msg").directoryKey);
  const std::string absolute(checkOperationName(run(), "\\FD\\x.msg").directoryKey);
  EXPECT_NE(relative, absolute);
  EXPECT_EQ(checkOperationName(run(), "y.msg").directoryKey, relative);
}

// The length limit reached by each way the check takes a name: whole
// (the first name, and one after another directory), by its last part
// alone after a name in the same directory (one pass over its bytes where
// names are not shortened, the general part rule where they are or where
// the last name went up), and a name checked right after itself.
// C:\FD\NET (9) and 13 components of 8 characters (117 with their
// backslashes) leave a last part of 2 characters at 129, of 3 at 130.
TEST_F(OperationName, EveryWayReachesTheLimitOf129AtTheSameCharacter) {
  std::string directory = "ABCDEFGH";
  for (int i = 1; i < 13; ++i) directory += "\\ABCDEFGH";
  struct Way {
    const char* what;
    bool shortens;
    std::vector<std::string> before;  // checked first, in the same run
  };
  const std::vector<Way> ways = {
      {"whole", false, {}},
      {"after another directory", false, {"OTHER\\1.MSG"}},
      {"last part alone", false, {directory + "\\X"}},
      {"after a name that went up", false, {directory + "\\X\\.."}},
      {"the same name again", false, {"<itself>"}},
      {"whole, shortened", true, {}},
      {"last part alone, shortened", true, {directory + "\\X"}},
      {"the same name again, shortened", true, {"<itself>"}},
  };
  for (const Way& way : ways) {
    for (const char* last : {"AB", "A.B"}) {
      const bool tooLong = std::string(last).size() == 3;
      SCOPED_TRACE(std::string(way.what) + (tooLong ? ", 130" : ", 129"));
      fs.setShortensNames(way.shortens);
      startFreshRun();
      const std::string name = directory + "\\" + last;
      for (const std::string& before : way.before) {
        const std::string checked = keptCheck(run(), before == "<itself>" ? name : before);
        if (before != "<itself>") {
          ASSERT_NE(checked, "64") << "the name before must pass, or nothing is kept";
        }
      }
      const std::string outcome = keptCheck(run(), name);
      if (tooLong) {
        EXPECT_EQ(outcome, "64");
      } else {
        EXPECT_EQ(outcome, freshCheck(run(), name));
        EXPECT_EQ(outcome.find(" ("), 129u) << outcome;
      }
    }
  }
}

TEST_F(OperationName, TheDriveIsAskedAgainForTheSameName) {
  EXPECT_EQ(keptCheck(run(), "NET\\1.msg"), "C:\\FD\\NET\\NET\\1.MSG (2 host)");
  fs.setDriveState('C', ErrorKind::driveNotReady);
  EXPECT_EQ(keptCheck(run(), "NET\\1.msg"), "71");
  EXPECT_EQ(keptCheck(run(), "NET\\2.msg"), "71");
  fs.setDriveState('C', ErrorKind::none);
  EXPECT_EQ(keptCheck(run(), "NET\\2.msg"), "C:\\FD\\NET\\NET\\2.MSG (2 host)");
}

TEST_F(OperationName, ANameWithoutDriveFollowsTheCurrentDrive) {
  EXPECT_EQ(keptCheck(run(), "x.msg"), "C:\\FD\\NET\\X.MSG (2 host)");
  fs.setCurrentDrive('D');
  EXPECT_EQ(keptCheck(run(), "x.msg"), "D:\\MAIL\\X.MSG (1 host)");
  EXPECT_EQ(keptCheck(run(), "y.msg"), "D:\\MAIL\\Y.MSG (1 host)");
}

TEST_F(OperationName, ANewRunCompletesAfresh) {
  EXPECT_EQ(keptCheck(run(), "x.msg"), "C:\\FD\\NET\\X.MSG (2 host)");
  fs.setCurrentDirectory('C', "\\OTHER");
  startFreshRun();
  EXPECT_EQ(keptCheck(run(), "x.msg"), "C:\\OTHER\\X.MSG (1 host)");

  // A run on a file system made where the last one was keeps nothing of
  // the run before.
  std::optional<MemoryFileSystem> replaced;
  for (const char* directory : {"\\ONE", "\\TWO"}) {
    current.reset();
    replaced.emplace();
    replaced->setCurrentDirectory('C', directory);
    current.emplace(*replaced);
    EXPECT_EQ(keptCheck(run(), "x.msg"), "C:" + std::string(directory) + "\\X.MSG (1 host)");
  }
  startFreshRun();
}

}  // namespace
}  // namespace dravolk
