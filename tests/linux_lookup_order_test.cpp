// The Linux file system remembers the last directory and name it resolved
// and searches its index outward from the last lookup: whatever the order
// of the names, and whatever was made or deleted since, each answer must be
// the disk's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/linux/linux_file_system.h"
#include "support/named_calls.h"
#include "support/program_run.h"
#include "support/scratch_directory.h"

namespace dravolk {
namespace {

namespace fs = std::filesystem;
using testing::readFileBytes;
using testing::writeFileBytes;

struct Scratch : testing::ScratchDirectory {
  Scratch() : testing::ScratchDirectory("dravolk-order") {}
};

// What the file holds, read through the file system; "missing" when the
// open finds no file.
std::string contentThrough(LinuxFileSystem& fileSystem, const DosName& name) {
  FileHandle handle = FileHandle::none;
  const ErrorKind kind = dravolk::testing::openFile(fileSystem, name, OpenAccess::read, handle);
  if (kind == ErrorKind::fileNotFound) return "missing";
  if (kind != ErrorKind::none) return "kind " + std::to_string(static_cast<int>(kind));
  std::string bytes(64, '\0');
  std::size_t got = 0;
  fileSystem.readAt(handle, 0, bytes.data(), bytes.size(), got);
  fileSystem.closeFile(handle);
  bytes.resize(got);
  return bytes;
}

bool found(LinuxFileSystem& fileSystem, const DosName& name) {
  bool present = false;
  EXPECT_EQ(dravolk::testing::lookUpFile(fileSystem, name, present), ErrorKind::none);
  return present;
}

TEST(LinuxLookupOrder, EveryOrderOfNamesFindsEachFileAndNoOther) {
  // 1 to 300 in mixed case; the names asked run from 0 to 301, so that
  // misses fall before, between and after the entries.
  Scratch scratch;
  for (int n = 1; n <= 300; ++n) {
    writeFileBytes(scratch / "net" / (std::to_string(n) + (n % 2 ? ".msg" : ".MSG")), std::to_string(n));
  }
  std::vector<int> ascending(302);
  for (int n = 0; n <= 301; ++n) ascending[static_cast<std::size_t>(n)] = n;
  std::vector<int> descending(ascending.rbegin(), ascending.rend());
  std::vector<int> fromBothEnds;
  for (std::size_t low = 0, high = ascending.size() - 1; low <= high; ++low, --high) {
    fromBothEnds.push_back(ascending[low]);
    if (low != high) fromBothEnds.push_back(ascending[high]);
  }
  std::vector<int> scattered = ascending;
  for (std::size_t i = 0; i < scattered.size(); ++i) std::swap(scattered[i], scattered[(i * 7919) % scattered.size()]);

  const struct {
    const char* label;
    std::vector<int> numbers;
  } orders[] = {{"ascending", ascending}, {"descending", descending}, {"from both ends", fromBothEnds},
                {"scattered", scattered}};
  for (const auto& order : orders) {
    LinuxFileSystem fileSystem{parseDriveRoots("")};
    for (const int n : order.numbers) {
      for (const std::string& suffix : {std::string(".MSG"), std::string(".MS"), std::string(".MSGX")}) {
        const DosName name = scratch.name({"NET", std::to_string(n) + suffix});
        const bool exists = n >= 1 && n <= 300 && suffix == ".MSG";
        SCOPED_TRACE(std::string(order.label) + ": " + name.components.back());
        EXPECT_EQ(found(fileSystem, name), exists);
        EXPECT_EQ(contentThrough(fileSystem, name), exists ? std::to_string(n) : "missing");
      }
    }
  }
}

TEST(LinuxLookupOrder, ANameLookedUpThenDeletedOrMadeIsSeenAsItIsNow) {
  Scratch scratch;
  writeFileBytes(scratch / "net/12.MSG", "upper");
  writeFileBytes(scratch / "net/12.msg", "lower");
  writeFileBytes(scratch / "out/12.msg", "elsewhere");
  LinuxFileSystem fileSystem{parseDriveRoots("")};
  const DosName twelve = scratch.name({"NET", "12.MSG"});
  const DosName elsewhere = scratch.name({"OUT", "12.MSG"});

  // Each step acts on the name the step before resolved.
  EXPECT_TRUE(found(fileSystem, twelve));
  EXPECT_EQ(contentThrough(fileSystem, twelve), "upper");
  EXPECT_EQ(dravolk::testing::deleteFile(fileSystem, twelve), ErrorKind::none);
  EXPECT_FALSE(fs::exists(scratch / "net/12.MSG"));
  EXPECT_FALSE(found(fileSystem, twelve)) << "the other spelling stays unseen for the run";
  EXPECT_EQ(contentThrough(fileSystem, twelve), "missing");
  EXPECT_EQ(contentThrough(fileSystem, elsewhere), "elsewhere");
  EXPECT_EQ(contentThrough(fileSystem, twelve), "missing");
  EXPECT_EQ(dravolk::testing::deleteFile(fileSystem, twelve), ErrorKind::fileNotFound);
  EXPECT_EQ(readFileBytes(scratch / "net/12.msg"), "lower");

  FileHandle handle = FileHandle::none;
  ASSERT_EQ(dravolk::testing::createFile(fileSystem, twelve, handle), ErrorKind::none);
  std::size_t put = 0;
  fileSystem.writeAt(handle, 0, "made", 4, put);
  fileSystem.closeFile(handle);
  EXPECT_TRUE(found(fileSystem, twelve));
  EXPECT_EQ(contentThrough(fileSystem, twelve), "made");
  EXPECT_TRUE(fs::exists(scratch / "net/12.MSG"));
  EXPECT_EQ(readFileBytes(scratch / "net/12.msg"), "lower");
}

// Spellings of one name differ in their letters' case only: the smallest in
// byte order (capitals first) stands for the name. Many names made during
// the run, and the ones looked up among them, must all be found as they
// are on the disk however the index grows to take them.
TEST(LinuxLookupOrder, OneSpellingPerNameAndEveryNameMadeInTheRunIsFound) {
  Scratch scratch;
  const std::string spellings[] = {"msg", "MSG", "Msg", "mSg"};
  std::vector<std::string> chosen(200);
  for (int n = 0; n < 200; ++n) {
    // 1 to 4 spellings of n, a different set for each n.
    std::vector<std::string> present;
    for (int k = 0; k < 4; ++k) {
      if (k == 0 || (n >> k) % 2 == 1) present.push_back(std::to_string(n) + "." + spellings[(n + k) % 4]);
    }
    for (const std::string& spelling : present) writeFileBytes(scratch / "net" / spelling, spelling);
    chosen[static_cast<std::size_t>(n)] = *std::min_element(present.begin(), present.end());
  }
  LinuxFileSystem fileSystem{parseDriveRoots("")};
  for (int n = 0; n < 200; ++n) {
    const DosName name = scratch.name({"NET", std::to_string(n) + ".MSG"});
    SCOPED_TRACE(name.components.back());
    EXPECT_EQ(contentThrough(fileSystem, name), chosen[static_cast<std::size_t>(n)]);
  }
  for (int n = 1000; n < 1600; ++n) {
    FileHandle handle = FileHandle::none;
    ASSERT_EQ(dravolk::testing::createFile(fileSystem, scratch.name({"NET", std::to_string(n) + ".MSG"}), handle),
              ErrorKind::none);
    std::size_t put = 0;
    const std::string bytes = "made " + std::to_string(n);
    fileSystem.writeAt(handle, 0, bytes.data(), bytes.size(), put);
    fileSystem.closeFile(handle);
  }
  for (int n = 0; n < 1700; ++n) {
    const DosName name = scratch.name({"NET", std::to_string(n) + ".MSG"});
    SCOPED_TRACE(name.components.back());
    const std::string expected = n < 200 ? chosen[static_cast<std::size_t>(n)]
                                 : n >= 1000 && n < 1600 ? "made " + std::to_string(n)
                                                        : "missing";
    EXPECT_EQ(contentThrough(fileSystem, name), expected);
    EXPECT_EQ(found(fileSystem, name), expected != "missing");
  }
  std::vector<std::string> names;
  ASSERT_EQ(dravolk::testing::findFiles(fileSystem, scratch.name({"NET", "*.MSG"}), names), ErrorKind::none);
  std::sort(names.begin(), names.end());
  std::vector<std::string> expectedNames = chosen;
  for (int n = 1000; n < 1600; ++n) expectedNames.push_back(std::to_string(n) + ".MSG");
  std::sort(expectedNames.begin(), expectedNames.end());
  EXPECT_EQ(names, expectedNames);
}

}  // namespace
}  // namespace dravolk
