// The report of a failure that arose while the files were closed after the
// trap: the same words on every host.
#include "platform/host.h"

namespace dravolk {

std::string hostLateFailureReport(std::string_view failureName, int failureNumber) {
  // The address names no code; it carries the failure number, which is
  // what a user reading it out to a sysop needs.
  static constexpr char hexDigits[] = "0123456789ABCDEF";
  const auto value = static_cast<unsigned>(failureNumber) & 0xFFFFu;
  std::string report = "\r\n";
  report += failureName;
  report += " in module DRAVOLK at address 0000:";
  for (int shift = 12; shift >= 0; shift -= 4) report += hexDigits[(value >> shift) & 0xFu];
  report += "\r\n";
  return report;
}

}  // namespace dravolk
