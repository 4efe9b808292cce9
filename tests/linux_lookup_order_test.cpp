// The Linux file system remembers the last directory and name it resolved
// and searches its index outward from the last lookup: whatever the order
// of the names, and whatever was made or deleted since, each answer must be
// the disk's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/linux/linux_file_system.h"

namespace dravolk {
namespace {

namespace fs = std::filesystem;

class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "dravolk-order-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  fs::path operator/(const std::string& relative) const { return path_ / relative; }

  // A name below the scratch directory, as the name check completes one.
  DosName name(const std::vector<std::string>& programComponents) const {
    DosName completed;
    for (const auto& part : path_.relative_path()) completed.components.push_back(part.string());
    completed.hostComponents = completed.components.size();
    completed.components.insert(completed.components.end(), programComponents.begin(), programComponents.end());
    return completed;
  }

 private:
  fs::path path_;
};

void writeFile(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the file holds, read through the file system; "missing" when the
// open finds no file.
std::string contentThrough(LinuxFileSystem& fileSystem, const DosName& name) {
  FileHandle handle = -1;
  const ErrorKind kind = fileSystem.openFile(name, OpenAccess::read, handle);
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
  EXPECT_EQ(fileSystem.lookUpFile(name, present), ErrorKind::none);
  return present;
}

TEST(LinuxLookupOrder, EveryOrderOfNamesFindsEachFileAndNoOther) {
  // 1 to 300 in mixed case; the names asked run from 0 to 301, so that
  // misses fall before, between and after the entries.
  Scratch scratch;
  for (int n = 1; n <= 300; ++n) {
    writeFile(scratch / "net" / (std::to_string(n) + (n % 2 ? ".msg" : ".MSG")), std::to_string(n));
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
  writeFile(scratch / "net/12.MSG", "upper");
  writeFile(scratch / "net/12.msg", "lower");
  writeFile(scratch / "out/12.msg", "elsewhere");
  LinuxFileSystem fileSystem{parseDriveRoots("")};
  const DosName twelve = scratch.name({"NET", "12.MSG"});
  const DosName elsewhere = scratch.name({"OUT", "12.MSG"});

  // Each step acts on the name the step before resolved.
  EXPECT_TRUE(found(fileSystem, twelve));
  EXPECT_EQ(contentThrough(fileSystem, twelve), "upper");
  EXPECT_EQ(fileSystem.deleteFile(twelve), ErrorKind::none);
  EXPECT_FALSE(fs::exists(scratch / "net/12.MSG"));
  EXPECT_FALSE(found(fileSystem, twelve)) << "the other spelling stays unseen for the run";
  EXPECT_EQ(contentThrough(fileSystem, twelve), "missing");
  EXPECT_EQ(contentThrough(fileSystem, elsewhere), "elsewhere");
  EXPECT_EQ(contentThrough(fileSystem, twelve), "missing");
  EXPECT_EQ(fileSystem.deleteFile(twelve), ErrorKind::fileNotFound);
  EXPECT_EQ(readFile(scratch / "net/12.msg"), "lower");

  FileHandle handle = -1;
  ASSERT_EQ(fileSystem.createFile(twelve, handle), ErrorKind::none);
  std::size_t put = 0;
  fileSystem.writeAt(handle, 0, "made", 4, put);
  fileSystem.closeFile(handle);
  EXPECT_TRUE(found(fileSystem, twelve));
  EXPECT_EQ(contentThrough(fileSystem, twelve), "made");
  EXPECT_TRUE(fs::exists(scratch / "net/12.MSG"));
  EXPECT_EQ(readFile(scratch / "net/12.msg"), "lower");
}

}  // namespace
}  // namespace dravolk
