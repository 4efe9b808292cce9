#include "scan/robot_selection.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "control/command_line.h"
#include "control/failure.h"
#include "control/files.h"
#include "control/numbers.h"
#include "platform/dos_rules.h"
#include "scan/message_listing.h"

namespace dravolk {

namespace {

constexpr std::uint16_t handledMarks = attribute::received | attribute::local | attribute::sent;

// A message missing from an existing directory reads as all zero bytes: it
// is never created, and it is not selected.
void readHeaderAt(Run& run, std::string_view path, MessageHeader& header) {
  std::optional<OpenedFile> file = openFileIfPresent(run, path);
  if (!file) {
    header = MessageHeader{};
    return;
  }
  readRecord(run, file->number(), 0, header.bytes.data(), header.bytes.size());
  file->close();
}

}  // namespace

std::size_t writeMessageName(char* out, std::int16_t number) {
  // The decimal digits of a 16-bit number, as std::to_string writes them.
  char text[6];
  char* first = text + sizeof text;
  const bool negative = number < 0;
  unsigned magnitude = negative ? 0u - static_cast<unsigned>(number) : static_cast<unsigned>(number);
  do {
    *--first = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) *--first = '-';
  char* const end = std::copy(first, text + sizeof text, out);
  std::copy_n(".msg", 4, end);
  return static_cast<std::size_t>(end - out) + 4;
}

void appendMessagePath(std::string& path, std::string_view directoryPrefix, std::int16_t number) {
  const std::size_t start = path.size();
  path.resize(start + directoryPrefix.size() + longestMessageName);
  char* const name = std::copy(directoryPrefix.begin(), directoryPrefix.end(), path.data() + start);
  path.resize(static_cast<std::size_t>(name - path.data()) + writeMessageName(name, number));
}

std::string messagePath(std::string_view directoryPrefix, std::int16_t number) {
  std::string path;
  appendMessagePath(path, directoryPrefix, number);
  return path;
}

bool isAddressedToRobot(const MessageHeader& header) {
  const std::string_view field = toNameField(header);
  // No NUL gives the length -1, which taking the left part refuses with 5.
  // A plain loop: the name mostly ends within a few bytes.
  std::size_t nul = 0;
  while (nul < field.size() && field[nul] != '\0') ++nul;
  if (nul == field.size()) raiseFailure(failure::illegalFunctionCall);
  // The name before the NUL, upper-cased and trimmed, compared in place:
  // upper-casing leaves blanks as they are, so trimming first is the same.
  std::string_view name = field.substr(0, nul);
  while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  if (name.size() != robotName.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (upperCaseAscii(name[i]) != robotName[i]) return false;
  }
  return true;
}

bool isRobotMessage(const MessageHeader& header) {
  return (attributeWord(header) & handledMarks) == 0 && isAddressedToRobot(header);
}

std::int16_t selectRobotMessages(Run& run, std::string_view pattern, std::string_view directoryPrefix,
                                 PathList& paths) {
  const std::vector<std::int16_t> numbers = listMessageNumbers(run, pattern);
  // The numbers are kept as they are selected and their paths made once
  // at the end: a list that grew path by path would copy itself as it
  // went. The slots are still counted as the list would grow, so that its
  // 16-bit limit raises 6 at the same message.
  std::vector<std::int16_t> selected;
  int nextSlot = 1;
  int slots = slotCount(paths);
  // One text for every path read: the prefix written once, each message's
  // name written over the last one's.
  std::string path(directoryPrefix);
  path.resize(directoryPrefix.size() + longestMessageName);
  char* const name = path.data() + directoryPrefix.size();
  MessageHeader header;
  for (auto number = numbers.rbegin(); number != numbers.rend(); ++number) {
    const std::size_t nameLength = writeMessageName(name, *number);
    readHeaderAt(run, std::string_view(path.data(), directoryPrefix.size() + nameLength), header);
    if (!isRobotMessage(header)) continue;
    selected.push_back(*number);
    nextSlot = checkedCount(nextSlot + 1);
    if (nextSlot > slots) slots = checkedCount(static_cast<long>(slots) + pathListStep);
  }
  if (nextSlot == 1) return 0;
  cutTextList(paths, nextSlot - 1);
  for (std::size_t i = 0; i < selected.size(); ++i) paths.slots[i] = messagePath(directoryPrefix, selected[i]);
  return checkedCount(static_cast<long>(numbers.size()));
}

}  // namespace dravolk
