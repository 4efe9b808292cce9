// On Windows the cycle's log file is the record. A refusal that cannot
// reach it has gone to standard error already; it goes to the Application
// event log too, which stays when the cycle ran detached (no console).
#include "platform/system_log.h"

#include <windows.h>

#include <cstdio>
#include <ctime>

namespace dravolk {

void writeSystemLog(const std::string& line, bool isError) {
  if (!isError) return;
  HANDLE source = RegisterEventSourceA(nullptr, "dravolk-cycle");
  if (source == nullptr) return;
  const char* strings[] = {line.c_str()};
  ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(source);
}

// SYSLOG=yes copies nothing: there is no system log of lines.
bool systemLogAvailable() { return false; }

std::string logTimeStamp(std::int64_t secondsSinceEpoch) {
  // The C runtime's %z is a zone's name here: the offset is worked out.
  const std::time_t when = static_cast<std::time_t>(secondsSinceEpoch);
  std::tm local{};
  if (localtime_s(&local, &when) != 0) return "0000-00-00T00:00:00+0000";
  std::tm asUtc = local;
  const long long offset = static_cast<long long>(_mkgmtime(&asUtc)) - static_cast<long long>(when);
  const long long minutes = (offset < 0 ? -offset : offset) / 60;
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d%c%02lld%02lld", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, offset < 0 ? '-' : '+',
                minutes / 60, minutes % 60);
  return stamp;
}

}  // namespace dravolk
