// syslog(3): the ident and pid of the cycle, facility daemon.
#include "platform/system_log.h"

#include <sys/stat.h>
#include <syslog.h>

#include <ctime>

namespace dravolk {

void writeSystemLog(const std::string& line, bool isError) {
  static bool opened = false;
  if (!opened) {
    openlog("dravolk-cycle", LOG_PID | LOG_NDELAY, LOG_DAEMON);
    opened = true;
  }
  // The line is passed as an argument, so a percent sign in it is not read as a format.
  syslog((isError ? LOG_ERR : LOG_INFO), "%s", line.c_str());
}

bool systemLogAvailable() {
  struct stat socket {};
  // stat follows links, so /dev/log may itself be a link to the socket.
  return stat("/dev/log", &socket) == 0 && S_ISSOCK(socket.st_mode);
}

std::string logTimeStamp(std::int64_t secondsSinceEpoch) {
  const std::time_t when = static_cast<std::time_t>(secondsSinceEpoch);
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[64];
  // %z writes the offset without a colon, as in +0200.
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &local);
  return stamp;
}

}  // namespace dravolk
