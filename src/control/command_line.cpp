/*
 * Turns the raw argument tail into a mode word and a directory prefix. The tail is first cut at
 * its terminator and capitalised, then trimmed and divided at its first blank.
 */
#include "control/command_line.h"

#include "control/texts.h"

namespace dravolk {

std::string normaliseCommandTail(std::string_view rawTail) {
  // As DOS hands it over, the tail ends at a carriage return or a NUL.
  const std::size_t end = rawTail.find_first_of(std::string_view("\r\0", 2));
  if (end != std::string_view::npos) rawTail = rawTail.substr(0, end);
  const std::size_t start = rawTail.find_first_not_of(' ');
  if (start == std::string_view::npos) return {};
  return upperCase(rawTail.substr(start));
}

std::string trimBlanks(std::string_view text) {
  const std::size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(' ');
  return std::string(text.substr(start, end - start + 1));
}

// Trimming first guarantees a non-blank after the blank found, so back() never meets an empty
// prefix. "SCAN C:\NET" gives "SCAN" and "C:\NET\"; further blanks between the two stay at the
// front of the prefix.
CommandLine splitNormalisedTail(std::string_view normalisedTail) {
  const std::string tail = trimBlanks(normalisedTail);
  const std::size_t blank = tail.find(' ');
  if (blank == std::string::npos) return {tail, {}};
  CommandLine line{tail.substr(0, blank), tail.substr(blank + 1)};
  if (line.directoryPrefix.back() != '\\') line.directoryPrefix += '\\';
  return line;
}

CommandLine splitCommandTail(std::string_view rawTail) { return splitNormalisedTail(normaliseCommandTail(rawTail)); }

}  // namespace dravolk
