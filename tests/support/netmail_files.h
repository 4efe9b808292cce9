// Message files and expected console bytes for the scan's tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/program_run.h"

namespace dravolk {
class FileSystem;
}

namespace dravolk::testing {

// The one builder of stored headers for the tests: 190 bytes, `toNameField`
// at offset 36 as it is, padded with NULs to 36 bytes (give it a NUL and
// stray bytes where a test needs them; 36 bytes or more fill the field
// without a NUL), the attribute word at offset 186, little-endian. Every
// other byte is set, none zero and no two alike, so that a byte a pass
// moves, zeroes or writes where it should not shows.
std::string messageHeaderBytes(std::string_view toNameField, std::uint16_t attributeWord);

// A to-name field of 36 bytes with no NUL, for messages whose every header
// byte but the attribute word's must differ from zero.
inline constexpr std::string_view unendedToNameField = "To Vorn, in a field that no NUL ends";
static_assert(unendedToNameField.size() == 36);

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

// A fresh run over a fresh file system of the host's, the current run for
// the lifetime of the object. The host reads each directory once per run;
// after a test has changed files behind its back, startNewRun lets the
// next piece see them: another run, with another file system.
class FreshHostFileSystem {
 public:
  FreshHostFileSystem();
  ~FreshHostFileSystem();
  FreshHostFileSystem(const FreshHostFileSystem&) = delete;
  FreshHostFileSystem& operator=(const FreshHostFileSystem&) = delete;
  void startNewRun();
  Run& run() { return current_->run(); }
  FileSystem& fileSystem() { return *fileSystem_; }

 private:
  std::unique_ptr<FileSystem> fileSystem_;
  std::optional<CurrentRun> current_;
};

}  // namespace dravolk::testing
