/*
 * Builds message bytes with marked filler, reads the program's banner, and sets the surroundings
 * of pieces run in this process. The working directory is held by an object that puts the old one
 * back. The host run is paired with its file system, and the two are replaced together.
 */
#include "support/netmail_files.h"

#include <cstdlib>
#include <stdexcept>

#include "control/run_context.h"
#include "platform/host.h"
#ifdef _WIN32
#include "platform/windows/windows_file_system.h"
#else
#include "platform/linux/linux_file_system.h"
#endif

#include "support/program_run.h"

namespace dravolk::testing {

std::string messageHeaderBytes(std::string_view toNameField, std::uint16_t attributeWord) {
  std::string header(190, '\0');
  // 7 and 250 share no factor and 190 is below 250, so no value repeats: offset 0 holds 1, offset
  // 40 holds 31.
  for (std::size_t i = 0; i < header.size(); ++i) header[i] = static_cast<char>(1 + (i * 7) % 250);
  // The NULs go in first, so a short name is not followed by filler.
  header.replace(36, 36, std::string(36, '\0'));
  header.replace(36, std::min<std::size_t>(toNameField.size(), 36), toNameField.substr(0, 36));
  header[186] = static_cast<char>(attributeWord & 0xFF);
  header[187] = static_cast<char>(attributeWord >> 8);
  return header;
}

void writeMessageFile(const std::filesystem::path& file, std::string_view toNameField,
                      std::uint16_t attributeWord, std::string_view text) {
  writeFileBytes(file, messageHeaderBytes(toNameField, attributeWord) + std::string(text));
}

const std::string& bannerBytes() {
  // Made once per process; if the run throws, the next call tries again.
  static const std::string banner = [] {
    TempDir directory;
    const std::string usage = runDravolk({}, directory.path()).output;
    std::size_t end = 0;
    for (int line = 0; line < 3; ++line) {
      end = usage.find("\r\n", end);
      if (end == std::string::npos) throw std::runtime_error("the usage run printed no banner");
      end += 2;
    }
    return usage.substr(0, end);
  }();
  return banner;
}

WorkingDirectory::WorkingDirectory(const std::filesystem::path& directory)
    : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(directory);
}

WorkingDirectory::~WorkingDirectory() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

FreshHostFileSystem::FreshHostFileSystem() : fileSystem_(makeHostFileSystem()) { current_.emplace(*fileSystem_); }

FreshHostFileSystem::~FreshHostFileSystem() { current_.reset(); }

void FreshHostFileSystem::startNewRun() {
  // The run goes before the file system it was made over.
  current_.reset();
  fileSystem_ = makeHostFileSystem();
  current_.emplace(*fileSystem_);
}

}  // namespace dravolk::testing
