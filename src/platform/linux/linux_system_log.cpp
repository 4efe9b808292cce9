// syslog(3): the ident and pid of the cycle, facility daemon.
#include "platform/system_log.h"

#include <syslog.h>

namespace dravolk {

void writeSystemLog(const std::string& line, bool isError) {
  static bool opened = false;
  if (!opened) {
    openlog("dravolk-cycle", LOG_PID | LOG_NDELAY, LOG_DAEMON);
    opened = true;
  }
  syslog((isError ? LOG_ERR : LOG_INFO), "%s", line.c_str());
}

}  // namespace dravolk
