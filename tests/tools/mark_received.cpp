// Stands in for the robot in tests and in the demo: sets the Received bit
// of every message it is given, as the robot does once it has handled one.
// It needs no GoogleTest, so the quick start builds it without the tests.
//
//   mark_received [message ...]
//
// The names are read as the program reads the names in DV.$$$, so the same
// DOS-style paths resolve to the same files. Without names it marks every
// message that DV.$$$ in the current directory lists, one per line.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "control/failure.h"
#include "control/files.h"
#include "control/run_context.h"
#include "platform/host.h"
#include "scan/message_header.h"

namespace {

std::vector<std::string> listedMessages() {
  std::ifstream list("DV.$$$", std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(list), std::istreambuf_iterator<char>()};
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(start, end - start);
    if (!line.empty() && line != "NONE") names.push_back(line);
    start = end + 2;
  }
  return names;
}

// Reads the whole header and writes it back whole, as the robot does: a
// message cut short grows to 190 bytes, its missing bytes zero.
void markReceived(dravolk::Run& run, const std::string& name) {
  const dravolk::FileNumber message = dravolk::openFileChecked(run, name, dravolk::OpenMode::update);
  dravolk::MessageHeader header = dravolk::readMessageHeader(run, message);
  dravolk::setAttributeWord(header, static_cast<std::uint16_t>(dravolk::attributeWord(header) |
                                                               dravolk::attribute::received));
  dravolk::writeMessageHeader(run, message, header);
  dravolk::closeFileChecked(run, message);
}

}  // namespace

int main(int argc, char** argv) {
  dravolk::startHost(argc, argv);
  dravolk::Run run;
  std::vector<std::string> names(argv + 1, argv + argc);
  if (names.empty()) names = listedMessages();
  try {
    for (const std::string& name : names) {
      markReceived(run, name);
      std::printf("marked Received: %s\n", name.c_str());
    }
  } catch (const dravolk::Failure& failure) {
    std::fprintf(stderr, "mark_received: failure %d\n", failure.number);
    return 2;
  }
  return 0;
}
