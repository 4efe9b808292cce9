// A fresh directory below the system's temporary one, removed with all it
// holds when the test is done.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/dos_rules.h"

namespace dravolk::testing {

class ScratchDirectory {
 public:
  // `openToAll`: reachable and readable by a user without rights too; never
  // writable by another user, so that the program may act in it.
  explicit ScratchDirectory(std::string_view prefix = "dravolk-scratch", bool openToAll = false) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
    if (openToAll) chmod(path_.c_str(), 0755);
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& relative) const { return path_ / relative; }

  // Its own components, spelled as the host spells them.
  std::vector<std::string> components() const {
    std::vector<std::string> parts;
    for (const auto& part : path_.relative_path()) parts.push_back(part.string());
    return parts;
  }

  // A name below it as the name check completes one: its own components
  // the host's, then the program's.
  DosName name(const std::vector<std::string>& programComponents) const {
    DosName completed;
    completed.components = components();
    completed.hostComponents = completed.components.size();
    completed.components.insert(completed.components.end(), programComponents.begin(), programComponents.end());
    return completed;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace dravolk::testing
