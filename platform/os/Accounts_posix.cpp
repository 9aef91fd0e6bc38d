/*
 * Maps a user id to its login name through the reentrant password-database lookup, growing the
 * scratch buffer while it is too small, and finds a file's owner name by stat-ing the path and
 * passing its owner id to that lookup.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/os/Accounts.h"
#include "platform/os/Files.h"
#include "platform/os/LastError.h"

namespace zt::os {

bool userNameOf(uint32_t uid, std::string& name) {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when the system sets no limit, so 1024 bytes are used then.
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 1024);
  for (;;) {
    struct passwd pw;
    struct passwd* result = nullptr;
    const int rc = ::getpwuid_r(static_cast<uid_t>(uid), &pw, buf.data(), buf.size(), &result);
    // Entries may be larger than the hint says; grow up to a sane bound.
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    // Once the buffer reaches 1 MiB, ERANGE also ends here as a failure.
    if (rc != 0) {
      setLastErrorFromErrno(rc);
      return false;
    }
    // A zero result with no entry means the uid has none.
    if (!result) {
      setLastError(kErrorNoneMapped);
      return false;
    }
    name = pw.pw_name;
    return true;
  }
}

bool fileOwnerName(const std::string& path, std::string& name) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    setLastErrorForPath(errno, path);
    return false;
  }
  return userNameOf(static_cast<uint32_t>(st.st_uid), name);
}

}  // namespace zt::os
