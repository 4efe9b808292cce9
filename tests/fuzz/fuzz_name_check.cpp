// Any name through the name check and completion: it ends with 64 or 68 as
// the drive and character rules say, or with a completed name that keeps
// every rule and checks to itself again.
#include <cstdint>
#include <cstring>
#include <string>

#include "control/name_check.h"
#include "fuzz/fuzz_run.h"

namespace {

using namespace dravolk;

bool isForbidden(unsigned char c) { return c < 32 || std::strchr("\"+,:;<=>[]|", c) != nullptr; }

// The failure the drive and character rules alone decide; 0 when they pass.
int failureByTheRules(const std::string& name) {
  std::string rest = name;
  if (name.size() >= 2 && name[1] == ':') {
    const char letter = static_cast<char>(name[0] >= 'a' && name[0] <= 'z' ? name[0] - 32 : name[0]);
    if (letter != 'C' && letter != 'D') return failure::deviceUnavailable;
    rest = name.substr(2);
  }
  for (const char c : rest) {
    if (isForbidden(static_cast<unsigned char>(c))) return failure::badFileName;
  }
  return 0;
}

void checkComponent(const std::string& component, bool shortens) {
  FUZZ_CHECK(!component.empty() && component != "." && component != ".." && component.front() != '.');
  for (const char c : component) {
    FUZZ_CHECK(!(c >= 'a' && c <= 'z') && c != '\\' && c != '/' && !isForbidden(static_cast<unsigned char>(c)));
  }
  const std::size_t dot = component.find('.');
  FUZZ_CHECK(dot == std::string::npos || component.find('.', dot + 1) == std::string::npos);
  if (shortens) {
    FUZZ_CHECK((dot == std::string::npos ? component.size() : dot) <= 8);
    FUZZ_CHECK(dot == std::string::npos || component.size() - dot - 1 <= 3);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned options = data[0];
  const std::string name(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool shortens = (options & 1) != 0;

  testing::MemoryFileSystem fileSystem;
  fileSystem.addDrive('D');
  fileSystem.setShortensNames(shortens);
  if (options & 2) fileSystem.setCurrentDirectory('C', "\\FD\\NET");
  if (options & 4) fileSystem.setCurrentDrive('D');

  DosName checked;
  const fuzz::PieceResult result = fuzz::runPiece(fileSystem, [&](Run& run) { checked = checkName(run, name); });
  FUZZ_CHECK(result.exitCode == -1);
  const int decided = failureByTheRules(name);
  if (decided != 0) {
    FUZZ_CHECK(result.failure == decided);
    return 0;
  }
  FUZZ_CHECK(result.failure == 0 || result.failure == failure::badFileName);
  if (result.failure != 0) return 0;

  FUZZ_CHECK(checked.drive == 'C' || checked.drive == 'D');
  const std::string text = dosText(checked);
  FUZZ_CHECK(text.size() <= longestCompletedName);
  FUZZ_CHECK(checked.hostComponents <= checked.components.size());
  // A relative name keeps its drive's current directory in front of it,
  // less what its ".." components took away.
  const bool hasDrive = name.size() >= 2 && name[1] == ':';
  const std::string_view afterDrive = std::string_view(name).substr(hasDrive ? 2 : 0);
  const bool relative = afterDrive.empty() || (afterDrive[0] != '\\' && afterDrive[0] != '/');
  const std::vector<std::string> currentDirectory =
      checked.drive == 'C' && (options & 2) ? std::vector<std::string>{"FD", "NET"} : std::vector<std::string>{};
  if (!relative) FUZZ_CHECK(checked.hostComponents == 0);
  for (std::size_t i = 0; i < checked.hostComponents; ++i) {
    FUZZ_CHECK(i < currentDirectory.size() && checked.components[i] == currentDirectory[i]);
  }
  for (std::size_t i = checked.hostComponents; i < checked.components.size(); ++i) {
    checkComponent(checked.components[i], shortens);
  }

  // A completed name is its own completion.
  DosName again;
  const fuzz::PieceResult second = fuzz::runPiece(fileSystem, [&](Run& run) { again = checkName(run, text); });
  FUZZ_CHECK(second.failure == 0);
  FUZZ_CHECK(again.drive == checked.drive && again.components == checked.components);
  return 0;
}
