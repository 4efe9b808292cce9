#include "scan/robot_selection.h"

#include <vector>

#include "control/command_line.h"
#include "control/files.h"
#include "control/numbers.h"
#include "control/texts.h"
#include "scan/message_listing.h"

namespace dravolk {

namespace {

constexpr std::uint16_t handledMarks = attribute::received | attribute::local | attribute::sent;

// A message missing from an existing directory reads as all zero bytes: it
// is never created, and it is not selected.
MessageHeader readHeaderAt(const std::string& path) {
  FileNumber file = 0;
  if (!openForReadingIfPresent(path, file)) return MessageHeader{};
  MessageHeader header = readMessageHeader(file);
  closeFileChecked(file);
  return header;
}

}  // namespace

std::string messagePath(std::string_view directoryPrefix, std::int16_t number) {
  std::string path{directoryPrefix};
  path += std::to_string(number);
  path += ".msg";
  return path;
}

bool isAddressedToRobot(const MessageHeader& header) {
  const std::string_view field = toNameField(header);
  // No NUL gives the length -1, which leftPart refuses with 5.
  const std::size_t nul = field.find('\0');
  const long nameLength = nul == std::string_view::npos ? -1 : static_cast<long>(nul);
  return trimBlanks(upperCase(leftPart(field, nameLength))) == robotName;
}

bool isRobotMessage(const MessageHeader& header) {
  return (attributeWord(header) & handledMarks) == 0 && isAddressedToRobot(header);
}

std::int16_t selectRobotMessages(std::string_view pattern, std::string_view directoryPrefix,
                                 PathList& paths) {
  const std::vector<std::int16_t> numbers = listMessageNumbers(pattern);
  int nextSlot = 1;
  for (auto number = numbers.rbegin(); number != numbers.rend(); ++number) {
    std::string path = messagePath(directoryPrefix, *number);
    if (!isRobotMessage(readHeaderAt(path))) continue;
    slotAt(paths, nextSlot) = std::move(path);
    nextSlot = checkedCount(nextSlot + 1);
    if (nextSlot > slotCount(paths)) growTextList(paths, pathListStep);
  }
  if (nextSlot == 1) return 0;
  cutTextList(paths, nextSlot - 1);
  return checkedCount(static_cast<long>(numbers.size()));
}

}  // namespace dravolk
