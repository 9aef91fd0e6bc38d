#pragma once

#include <string>

#include "platform/Export.h"

namespace zt::os {

// The system log that stands in for the Windows event log: one datagram per
// message to the local syslog socket, as syslog(3) sends it, but with the
// identifier given per message (openlog's is process-wide, while the system
// names its source per task). Any thread.

enum class SystemLogType { kError, kWarning, kInformation };

inline constexpr char kDefaultSystemLogSocket[] = "/dev/log";

// Sends "<PRI>Mmm dd hh:mm:ss identifier[pid]: text" to the datagram socket
// at `socketPath`: facility user, priority error, warning or information,
// the local time of clockNow(). The receiver learns the sender's user from
// the socket itself. A receiver that does not take the message within half a
// second loses it, so a stuck log never stalls the caller. False with the
// last error set when nothing was sent.
ZT_PLATFORM_API bool writeSystemLog(const std::string& socketPath, const std::string& identifier,
                                    SystemLogType type, const std::string& text);

}  // namespace zt::os
