// The name check of the file operations keeps the last name and completes
// only what changed since: each answer must be the one a fresh check gives.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "control/name_check.h"
#include "name_check_fixture.h"

namespace dravolk {
namespace {

using testing::MemoryFileSystem;

std::string keptCheck(std::string_view name) {
  return testing::checkOutcome([name]() -> DosName { return checkOperationName(name); }, true);
}
std::string freshCheck(std::string_view name) {
  return testing::checkOutcome([name] { return checkName(name); }, true);
}

using OperationName = testing::NameCheckFixture;

TEST_F(OperationName, EveryNameOfASequenceCompletesAsAFreshCheckWould) {
  // Each name follows the one before it: the same again, the same
  // directory with another last part, a last part that climbs or names
  // nothing, bad names in between, other drives and absolute names.
  const std::string longPart(140, 'A');
  const std::vector<std::string> names = {
      "NET\\12.msg",   "NET\\12.msg",      "NET\\13.msg",   "net\\14.MSG",    "NET\\..",
      "NET\\15.msg",   "NET\\.",           "NET\\",         "NET\\16.msg",    "NET\\a.b.c",
      "NET\\17.msg",   "NET\\bad+name",    "NET\\18.msg",   "NET\\.hidden",   "NET\\19.msg",
      "NET\\" + longPart, "NET\\20.msg",   "NET/21.msg",    "NET\\22.msg",    "NET\\..\\..\\x",
      "NET\\..\\..\\y", "12.msg",          "13.msg",        "..",             "14.msg",
      "",              "x",                "C:15.msg",      "c:16.msg",       "C:17.msg",
      "D:18.msg",      "D:19.msg",         "D:..",          "D:20.msg",       "Q:1.msg",
      "\\FD\\1.msg",   "\\FD\\2.msg",      "\\FD\\..\\..",  "\\FD\\3.msg",    "\\..",
      "\\4.msg",       "LONGNAMEDIR\\LONGNAME12.MSG", "LONGNAMEDIR\\LONGNAME13.MSG", "LONGNAMEDIR\\A.B",
  };
  for (const bool shortens : {false, true}) {
    fs.setShortensNames(shortens);
    forgetOperationName();
    for (const std::string& name : names) {
      SCOPED_TRACE(name + (shortens ? " (8.3)" : ""));
      EXPECT_EQ(keptCheck(name), freshCheck(name));
    }
  }
}

// What a host may take as known when two names carry one stamp.
struct DirectoryPart {
  char drive;
  std::size_t hostComponents;
  std::vector<std::string> components;
  bool operator==(const DirectoryPart&) const = default;
};

DirectoryPart directoryPart(const DosName& name) {
  std::vector<std::string> above(name.components.begin(), name.components.end() - (name.components.empty() ? 0 : 1));
  return {name.drive, std::min(name.hostComponents, above.size()), above};
}

TEST_F(OperationName, OneStampMeansOneDirectory) {
  // Names in turn, each with the stamp of the one before it or not: a
  // shared stamp must never join two directories, and a plain next name
  // in the same directory keeps it.
  struct Step {
    std::string name;
    bool keepsStamp;
  };
  const std::vector<Step> steps = {
      {"NET\\1.msg", false}, {"NET\\2.msg", true},   {"NET\\2.msg", true},  {"net\\3.MSG", false},
      {"NET\\.", false},     {"NET\\4.msg", false},  {"NET\\5.msg", true},  {"NET\\..", false},
      {"NET\\6.msg", false}, {"OUT\\6.msg", false},  {"OUT\\7.msg", true},  {"NET\\7.msg", false},
      {"NET\\bad+", false},  {"NET\\8.msg", false},  {"D:8.msg", false},    {"C:8.msg", false},
      {"NET\\A\\9.msg", false}, {"NET\\10.msg", false}, {"NET\\", false},  {"NET\\11.msg", false},
  };
  std::optional<DosName> last;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    std::optional<DosName> now;
    try {
      now = checkOperationName(step.name);
    } catch (const Failure&) {
    }
    if (now && last) {
      EXPECT_EQ(now->directoryStamp == last->directoryStamp, step.keepsStamp);
      if (now->directoryStamp == last->directoryStamp) {
        EXPECT_TRUE(directoryPart(*now) == directoryPart(*last));
      }
    }
    if (now) {
      EXPECT_NE(now->directoryStamp, 0u);
    }
    last = now;
  }
}

TEST_F(OperationName, TheDriveIsAskedAgainForTheSameName) {
  EXPECT_EQ(keptCheck("NET\\1.msg"), "C:\\FD\\NET\\NET\\1.MSG (2 host)");
  fs.setDriveState('C', ErrorKind::driveNotReady);
  EXPECT_EQ(keptCheck("NET\\1.msg"), "71");
  EXPECT_EQ(keptCheck("NET\\2.msg"), "71");
  fs.setDriveState('C', ErrorKind::none);
  EXPECT_EQ(keptCheck("NET\\2.msg"), "C:\\FD\\NET\\NET\\2.MSG (2 host)");
}

TEST_F(OperationName, ANameWithoutDriveFollowsTheCurrentDrive) {
  EXPECT_EQ(keptCheck("x.msg"), "C:\\FD\\NET\\X.MSG (2 host)");
  fs.setCurrentDrive('D');
  EXPECT_EQ(keptCheck("x.msg"), "D:\\MAIL\\X.MSG (1 host)");
  EXPECT_EQ(keptCheck("y.msg"), "D:\\MAIL\\Y.MSG (1 host)");
}

TEST_F(OperationName, ANewRunOrAnotherFileSystemCompletesAfresh) {
  EXPECT_EQ(keptCheck("x.msg"), "C:\\FD\\NET\\X.MSG (2 host)");
  fs.setCurrentDirectory('C', "\\OTHER");
  resetRunState();
  EXPECT_EQ(keptCheck("x.msg"), "C:\\OTHER\\X.MSG (1 host)");

  // A file system made where the last one was is another one all the same.
  std::optional<MemoryFileSystem> replaced;
  replaced.emplace();
  replaced->setCurrentDirectory('C', "\\ONE");
  useFileSystem(&*replaced);
  EXPECT_EQ(keptCheck("x.msg"), "C:\\ONE\\X.MSG (1 host)");
  replaced.emplace();
  replaced->setCurrentDirectory('C', "\\TWO");
  useFileSystem(&*replaced);
  EXPECT_EQ(keptCheck("x.msg"), "C:\\TWO\\X.MSG (1 host)");
  useFileSystem(&fs);
}

}  // namespace
}  // namespace dravolk
