#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/os/FaultInjection.h"
#include "platform/os/Files.h"
#include "platform/os/LastError.h"

namespace zt::os {

namespace {

std::mutex g_overrideMutex;
// Guarded by g_overrideMutex
std::map<std::string, Timestamp> g_creationOverrides;
// Lets statPath skip the lock while no test has set an override.
std::atomic<bool> g_haveOverrides{false};

Timestamp fromStatx(const struct statx_timestamp& t) {
  return Timestamp{t.tv_sec, static_cast<int32_t>(t.tv_nsec)};
}

// The folder part of `path` ("." when it has none), ignoring trailing slashes.
std::string parentOf(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  const size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos || end == 0) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The process umask without changing it: umask() can only be read by setting
// it, which would race with other threads creating files.
mode_t currentUmask() {
  if (FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (std::fgets(line, sizeof line, f)) {
      if (std::sscanf(line, "Umask: %o", &mask) == 1) {
        found = true;
        break;
      }
    }
    std::fclose(f);
    if (found) return static_cast<mode_t>(mask);
  }
  return 022;
}

}  // namespace

void setLastErrorForPath(int err, const std::string& path) {
  if (err == ENOENT) {
    struct stat st;
    const std::string parent = parentOf(path);
    if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      setLastError(kErrorPathNotFound);
      return;
    }
  }
  setLastErrorFromErrno(err);
}

bool statPath(const std::string& path, FileInfo& out) {
  if (takeFault(FaultSite::Stat)) return false;
  struct statx stx;
  if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME,
              &stx) != 0) {
    setLastErrorForPath(errno, path);
    return false;
  }
  FileInfo info;
  info.isDirectory = S_ISDIR(stx.stx_mode);
  info.readOnly = (stx.stx_mode & S_IWUSR) == 0;
  info.size = info.isDirectory ? 0 : stx.stx_size;
  info.lastWrite = fromStatx(stx.stx_mtime);
  info.lastAccess = fromStatx(stx.stx_atime);
  // File systems without a birth time report none; the last write is the
  // closest honest answer and keeps "created before" tests meaningful.
  info.creation = (stx.stx_mask & STATX_BTIME) ? fromStatx(stx.stx_btime) : info.lastWrite;
  if (g_haveOverrides.load(std::memory_order_relaxed)) {
    std::lock_guard<std::mutex> lock(g_overrideMutex);
    auto it = g_creationOverrides.find(path);
    if (it != g_creationOverrides.end()) info.creation = it->second;
  }
  out = info;
  return true;
}

bool pathExists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool createDirectory(const std::string& path) {
  if (takeFault(FaultSite::CreateDirectory)) return false;
  if (::mkdir(path.c_str(), 0777) != 0) {
    setLastErrorForPath(errno, path);
    return false;
  }
  return true;
}

bool setReadOnly(const std::string& path, bool readOnly) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    setLastErrorForPath(errno, path);
    return false;
  }
  const mode_t mode = st.st_mode & 07777;
  mode_t wanted;
  if (readOnly) {
    wanted = mode & ~static_cast<mode_t>(0222);
  } else {
    // Owner write always; group and other get write only where they may read
    // and the umask would have granted it to a new file.
    const mode_t groupOther = ((mode & 0044) >> 1) & ~currentUmask() & 0022;
    wanted = mode | S_IWUSR | groupOther;
  }
  if (wanted != mode && ::chmod(path.c_str(), wanted) != 0) {
    setLastErrorForPath(errno, path);
    return false;
  }
  return true;
}

bool removeFile(const std::string& path) {
  if (takeFault(FaultSite::Remove)) return false;
  if (::unlink(path.c_str()) != 0) {
    setLastErrorForPath(errno, path);
    return false;
  }
  return true;
}

bool removeDirectory(const std::string& path) {
  if (takeFault(FaultSite::Remove)) return false;
  if (::rmdir(path.c_str()) != 0) {
    const int err = errno;
    struct stat st;
    // Windows says "The directory name is invalid." for a file given as a folder.
    if (err == ENOTDIR && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      setLastError(kErrorDirectory);
    } else {
      setLastErrorForPath(err, path);
    }
    return false;
  }
  return true;
}

void setCreationTimeOverrideForTesting(const std::string& path, Timestamp creation) {
  std::lock_guard<std::mutex> lock(g_overrideMutex);
  g_creationOverrides[path] = creation;
  g_haveOverrides.store(true, std::memory_order_relaxed);
}

void clearCreationTimeOverrideForTesting(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_overrideMutex);
  g_creationOverrides.erase(path);
  g_haveOverrides.store(!g_creationOverrides.empty(), std::memory_order_relaxed);
}

void clearCreationTimeOverridesForTesting() {
  std::lock_guard<std::mutex> lock(g_overrideMutex);
  g_creationOverrides.clear();
  g_haveOverrides.store(false, std::memory_order_relaxed);
}

}  // namespace zt::os
