/*
 * Reads file size, times and age through one stat helper that retries, and tests whether paths
 * exist as files or folders. statWithRetry makes up to five attempts, 20 ms apart. The size reader
 * also retries on denied access, while the time readers retry only on sharing violations. An
 * optional sleep callback replaces the real wait.
 */
#include "ztLib/FileState.h"

#include <chrono>
#include <thread>
#include <utility>

#include "platform/os/files/Files.h"
#include "platform/os/system/LastError.h"
#include "ztLib/PathHelpers.h"

namespace zt {

namespace {

constexpr int kAttempts = 5;
constexpr int kRetryWaitMs = 20;

void retrySleep(const RetrySleep& sleep, int ms) {
  if (sleep) {
    sleep(ms);
  } else {
    // Without a callback, the calling thread itself blocks for the whole wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

// Reads the attributes, retrying while another program holds the file: always
// on a sharing violation, on denied access only when asked to.
bool statWithRetry(const std::string& path, os::FileInfo& info, bool retryAccessDenied,
                   const RetrySleep& sleep) {
  for (int attempt = 1;; ++attempt) {
    if (os::statPath(path, info)) return true;
    const uint32_t error = os::lastError();
    const bool transient = error == os::kErrorSharingViolation ||
                           (retryAccessDenied && error == os::kErrorAccessDenied);
    // Five attempts mean at most four waits, 80 ms in all, before giving up.
    if (!transient || attempt >= kAttempts) return false;
    retrySleep(sleep, kRetryWaitMs);
  }
}

}  // namespace

int64_t getFileSizeWithRetry(const std::string& path, const RetrySleep& sleep) {
  // A missing file gives -1 without any stat; only a stat that fails after this check gives -2.
  if (!fileExists(path)) return -1;
  os::FileInfo info;
  if (!statWithRetry(path, info, true, sleep)) return -2;
  return static_cast<int64_t>(info.size);
}

bool getFileTimesWithRetry(const std::string& path, os::DateTime& creation, os::DateTime& lastWrite,
                           os::DateTime& lastAccess, const RetrySleep& sleep) {
  if (path.size() < 2) return false;
  os::FileInfo info;
  if (!statWithRetry(path, info, false, sleep)) return false;
  creation = os::dateTimeFromTimestamp(info.creation);
  lastWrite = os::dateTimeFromTimestamp(info.lastWrite);
  lastAccess = os::dateTimeFromTimestamp(info.lastAccess);
  return true;
}

bool isFileOlderThan(const std::string& path, os::DateTime limit) {
  if (!fileExists(path)) return false;
  os::FileInfo info;
  if (!statWithRetry(path, info, false, {})) return false;
  // Both times must come before the limit: a file created long ago but written after the limit is
  // not older.
  return os::dateTimeFromTimestamp(info.creation) < limit &&
         os::dateTimeFromTimestamp(info.lastWrite) < limit;
}

bool fileExists(const std::string& path) { return os::isNonDirectory(path); }

bool directoryExists(const std::string& path) {
  return !path.empty() && os::isDirectory(removeTrailingBackslash(path));
}

bool fileOrDirectoryExists(const std::string& path) {
  return fileExists(path) || directoryExists(path);
}

bool clearReadOnlyAttribute(const std::string& path) {
  os::FileInfo info;
  if (!os::statPath(path, info)) return false;
  // Already writable: there is nothing to change, and this counts as success.
  if (!info.readOnly) return true;
  // A failed change is reported: the caller goes on to write the file.
  return os::setReadOnly(path, false);
}

}  // namespace zt
