/*
 * Returns the host name from gethostname; on failure it sets the last error and returns an empty
 * string.
 */
#include "platform/os/system/ComputerName.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/system/LastError.h"

namespace zt::os {

std::string computerName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) {
    setLastErrorFromErrno(errno);
    return "";
  }
  return name;
}

}  // namespace zt::os
