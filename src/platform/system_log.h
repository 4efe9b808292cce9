// The system's log, for what the cycle must say where its own log cannot
// be opened or as a copy of its lines (SYSLOG=yes): syslog on Linux, which
// the journal takes up under systemd.
#pragma once

#include <cstdint>
#include <string>

namespace dravolk {

void writeSystemLog(const std::string& line, bool isError);
// Whether there is a system log to copy the lines to (SYSLOG=yes).
bool systemLogAvailable();
// The log's time stamp, in one form on every host: 2027-01-04T09:30:00+0100.
std::string logTimeStamp(std::int64_t secondsSinceEpoch);

}  // namespace dravolk
