// Any message file of 0 to 400 bytes through the scan and the list passes:
// the selection takes it exactly when it is unhandled and addressed to
// VORN (failure 5 for a to-name field without a NUL), a Tweek changes no
// byte but the Received bit, an R pass none, and no text behind the header
// is ever touched.
#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_run.h"
#include "passes/list_passes.h"
#include "scan/robot_selection.h"

namespace {

using namespace dravolk;

constexpr std::size_t headerSize = 190;
constexpr std::size_t largestFile = 400;

// -1: failure 5; otherwise whether the message is selected.
int selectedByTheRules(const std::string& header) {
  const unsigned attributes = static_cast<unsigned char>(header[186]) |
                              static_cast<unsigned char>(header[187]) << 8;
  if (attributes & (4 | 8 | 256)) return 0;
  const std::string field = header.substr(36, 36);
  const std::size_t nul = field.find('\0');
  if (nul == std::string::npos) return -1;
  std::string name = field.substr(0, nul);
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  const std::size_t first = name.find_first_not_of(' ');
  const std::size_t last = name.find_last_not_of(' ');
  name = first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
  return name == "VORN" ? 1 : 0;
}

// The file as a pass that writes its header back leaves it.
std::string writtenBack(const std::string& file, const std::string& header) {
  return header + (file.size() > headerSize ? file.substr(headerSize) : std::string());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), std::min(size, largestFile));
  std::string header = file.substr(0, std::min(file.size(), headerSize));
  header.resize(headerSize, '\0');
  const int expected = selectedByTheRules(header);

  testing::MemoryFileSystem fileSystem;
  fileSystem.putFile("C:\\NET\\7.msg", file);
  PathList paths = createPathList();
  std::int16_t listed = -1;
  const fuzz::PieceResult scan = fuzz::runPiece(
      fileSystem, [&](Run& run) { listed = selectRobotMessages(run, "C:\\NET\\*.msg", "C:\\NET\\", paths); });
  FUZZ_CHECK(scan.exitCode == -1);
  FUZZ_CHECK(fileSystem.file("C:\\NET\\7.msg")->bytes == file);
  FUZZ_CHECK(fileSystem.openHandleCount() == 0);
  if (expected < 0) {
    FUZZ_CHECK(scan.failure == failure::illegalFunctionCall);
  } else {
    FUZZ_CHECK(scan.failure == 0);
    FUZZ_CHECK(listed == expected);
    if (expected == 1) FUZZ_CHECK(paths.slots == std::vector<std::string>{"C:\\NET\\7.msg"});
  }

  // The passes read whatever header the file has, selected or not.
  const std::string list = "C:\\NET\\7.msg\r\n";
  fileSystem.putFile("C:\\DV.$$$", list);
  PathList tweekPaths = createPathList();
  const fuzz::PieceResult tweek = fuzz::runPiece(fileSystem, [&](Run& run) { runTPass(run, tweekPaths); });
  FUZZ_CHECK(tweek.failure == 0 && tweek.exitCode == 1);
  std::string cleared = header;
  cleared[186] = static_cast<char>(cleared[186] & ~4);
  FUZZ_CHECK(fileSystem.file("C:\\NET\\7.msg")->bytes == writtenBack(file, cleared));
  FUZZ_CHECK(fileSystem.file("C:\\DV.$$$")->bytes == list);

  fileSystem.putFile("C:\\NET\\7.msg", file);
  PathList rewritePaths = createPathList();
  const fuzz::PieceResult rewrite = fuzz::runPiece(fileSystem, [&](Run& run) { runRPass(run, rewritePaths); });
  FUZZ_CHECK(rewrite.failure == 0 && rewrite.exitCode == 1);
  FUZZ_CHECK(fileSystem.file("C:\\NET\\7.msg")->bytes == writtenBack(file, header));
  FUZZ_CHECK(!fileSystem.exists("C:\\DV.$$$"));
  FUZZ_CHECK(fileSystem.openHandleCount() == 0);
  return 0;
}
