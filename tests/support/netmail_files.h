// Message files and expected console bytes for the scan's tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace dravolk {
class FileSystem;
}

namespace dravolk::testing {

// A 190-byte stored header: `toNameField` goes to offset 36 as it is (give
// it a NUL and stray bytes where a test needs them; 36 bytes or more fill
// the field without a NUL), the attribute word to offset 186, little-endian;
// the other fields carry a recognisable pattern so that a test sees them
// kept.
std::string messageHeaderBytes(std::string_view toNameField, std::uint16_t attributeWord);

// A message file: the header above, then the text.
void writeMessageFile(const std::filesystem::path& file, std::string_view toNameField,
                      std::uint16_t attributeWord = 0, std::string_view text = "Hello, robot.\r\n");

// The banner every run prints first, taken from a usage run of the program.
const std::string& bannerBytes();

// Makes `directory` the working directory for its lifetime, for pieces of
// the program run in this process against the real file system.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::filesystem::path& directory);
  ~WorkingDirectory();
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

// The host's file system as a new run finds it, in use for the lifetime of
// the object. The host reads each directory once per run; after a test has
// changed files behind its back, startNewRun lets the next piece see them.
class FreshHostFileSystem {
 public:
  FreshHostFileSystem();
  ~FreshHostFileSystem();
  FreshHostFileSystem(const FreshHostFileSystem&) = delete;
  FreshHostFileSystem& operator=(const FreshHostFileSystem&) = delete;
  void startNewRun();

 private:
  std::unique_ptr<FileSystem> fileSystem_;
};

}  // namespace dravolk::testing
