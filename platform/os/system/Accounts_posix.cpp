#include "platform/os/system/Accounts.h"

#include <grp.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "platform/os/files/Files.h"
#include "platform/os/system/LastError.h"

namespace zt::os {

uint32_t effectiveUserId() { return static_cast<uint32_t>(::geteuid()); }

namespace {

size_t bufferHint(int which) {
  const long hint = ::sysconf(which);
  return hint > 0 ? static_cast<size_t>(hint) : 1024;
}

// One getpwnam_r/getgrnam_r style lookup: 1 found, 0 not found, -1 failed (last error
// set). Entries may be larger than the hint says; the buffer grows up to a sane bound.
template <typename Entry, typename Lookup>
int lookUp(size_t hint, Lookup lookup, Entry& entry) {
  std::vector<char> buf(hint);
  for (;;) {
    Entry* result = nullptr;
    const int rc = lookup(&entry, buf.data(), buf.size(), &result);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    // Not found is reported either way: a null result, or one of these codes.
    if (rc == 0 || rc == ENOENT || rc == ESRCH || rc == EBADF || rc == EPERM) {
      return result ? 1 : 0;
    }
    setLastErrorFromErrno(rc);
    return -1;
  }
}

// Windows computer names are short names; a host name may carry its domain.
bool isThisComputer(const std::string& domain) {
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return false;
  const std::string full = host;
  const std::string shortName = full.substr(0, full.find('.'));
  return ::strcasecmp(domain.c_str(), full.c_str()) == 0 ||
         ::strcasecmp(domain.c_str(), shortName.c_str()) == 0;
}

}  // namespace

bool lookupAccount(const std::string& domain, const std::string& name, AccountId& out) {
  if ((!domain.empty() && !isThisComputer(domain)) || name.empty()) {
    setLastError(kErrorNoneMapped);
    return false;
  }
  struct passwd pw;
  const int user = lookUp(
      bufferHint(_SC_GETPW_R_SIZE_MAX),
      [&](struct passwd* e, char* b, size_t n, struct passwd** r) {
        return ::getpwnam_r(name.c_str(), e, b, n, r);
      },
      pw);
  if (user < 0) return false;
  if (user > 0) {
    out = AccountId{AccountType::kUser, static_cast<uint32_t>(pw.pw_uid)};
    setLastError(kErrorSuccess);
    return true;
  }
  struct group gr;
  const int group = lookUp(
      bufferHint(_SC_GETGR_R_SIZE_MAX),
      [&](struct group* e, char* b, size_t n, struct group** r) {
        return ::getgrnam_r(name.c_str(), e, b, n, r);
      },
      gr);
  if (group < 0) return false;
  if (group > 0) {
    out = AccountId{AccountType::kGroup, static_cast<uint32_t>(gr.gr_gid)};
    setLastError(kErrorSuccess);
    return true;
  }
  setLastError(kErrorNoneMapped);
  return false;
}

bool userNameOf(uint32_t uid, std::string& name) {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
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
    if (rc != 0) {
      setLastErrorFromErrno(rc);
      return false;
    }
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
