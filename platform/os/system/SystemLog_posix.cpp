/*
 * Builds a syslog-style line and sends it as one datagram to a local Unix socket. header() makes
 * the priority from priorityOf, a month, day and time stamp from the local time of clockNow(), and
 * the identifier with the process id. writeSystemLog checks the path, opens a close-on-exec
 * datagram socket with a send time limit, and sends the header plus text, trying again only on
 * EINTR. It sets the last error on every return: the errno-based error on failure, success
 * otherwise.
 */
#include "platform/os/system/SystemLog.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/os/files/UniqueFd.h"
#include "platform/os/system/Clock.h"
#include "platform/os/system/LastError.h"

namespace zt::os {

namespace {

// Information, and any value the switch does not list, falls through to the info priority below
// the switch.
int priorityOf(SystemLogType type) {
  switch (type) {
    case SystemLogType::kError:
      return LOG_USER | LOG_ERR;
    case SystemLogType::kWarning:
      return LOG_USER | LOG_WARNING;
    case SystemLogType::kInformation:
      break;
  }
  return LOG_USER | LOG_INFO;
}

// The header syslog(3) writes on a local socket: no host name, the time as
// "%h %e %T" in the C locale.
std::string header(SystemLogType type, const std::string& identifier) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const LocalTime t = toLocalTime(clockNow());
  char stamp[64];
  // With LOG_USER (8) and LOG_ERR (3) the stamp starts "<11>". %2d pads a one-digit day with a
  // space, as in "Jul  1 09:05:03 ".
  std::snprintf(stamp, sizeof stamp, "<%d>%s %2d %02d:%02d:%02d ", priorityOf(type),
                kMonths[(t.month - 1) % 12], t.day, t.hour, t.minute, t.second);
  return stamp + identifier + "[" + std::to_string(getpid()) + "]: ";
}

}  // namespace

bool writeSystemLog(const std::string& socketPath, const std::string& identifier,
                    SystemLogType type, const std::string& text) {
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  // The path and its terminating NUL must both fit in sun_path, hence >=. An empty path is refused
  // as well.
  if (socketPath.empty() || socketPath.size() >= sizeof addr.sun_path) {
    setLastError(kErrorFilenameExcedRange);
    return false;
  }
  // The + 1 copies the NUL as well.
  std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
  UniqueFd sock(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) {
    setLastErrorFromErrno(errno);
    return false;
  }
  // 500000 microseconds: the half-second send limit.
  const timeval limit = {0, 500000};
  setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  const std::string message = header(type, identifier) + text;
  for (;;) {
    // A datagram goes out whole or not at all, so any n >= 0 counts as sent. MSG_NOSIGNAL keeps a
    // failed send from raising SIGPIPE.
    const ssize_t n = ::sendto(sock.get(), message.data(), message.size(), MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    if (n >= 0) break;
    if (errno == EINTR) continue;
    setLastErrorFromErrno(errno);
    return false;
  }
  setLastError(kErrorSuccess);
  return true;
}

}  // namespace zt::os
