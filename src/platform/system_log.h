// The system's log, for what the cycle must say where its own log cannot
// be opened or as a copy of its lines (SYSLOG=yes): syslog on Linux, which
// the journal takes up under systemd.
#pragma once

#include <string>

namespace dravolk {

void writeSystemLog(const std::string& line, bool isError);

}  // namespace dravolk
