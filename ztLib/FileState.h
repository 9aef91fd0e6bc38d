#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/os/system/DateTime.h"

namespace zt {

// State of files that another program may still hold open: the readers retry a
// few times, 20 ms apart, before they give up. May be called on any thread.

// Waits between retries, in milliseconds; empty: the thread sleeps. Tests
// record the waits instead.
using RetrySleep = std::function<void(int ms)>;

// Size in bytes; -1 when `path` is not an existing file, -2 when it cannot be
// read (a sharing violation or denied access that lasts 5 attempts, or any
// other error).
int64_t getFileSizeWithRetry(const std::string& path, const RetrySleep& sleep = {});

// Creation, last-write and last-access time as local date-times. False when
// `path` is shorter than 2 characters or cannot be read (only sharing
// violations are retried).
bool getFileTimesWithRetry(const std::string& path, os::DateTime& creation, os::DateTime& lastWrite,
                           os::DateTime& lastAccess, const RetrySleep& sleep = {});

// True when both the creation and the last-write time lie before `limit`;
// false when not, or when the file is missing or cannot be read.
bool isFileOlderThan(const std::string& path, os::DateTime limit);

// Non-empty and exists, but not as a folder.
bool fileExists(const std::string& path);
// Non-empty and, without a trailing "/", an existing folder.
bool directoryExists(const std::string& path);
bool fileOrDirectoryExists(const std::string& path);

// Clears the read-only attribute when set, keeping the others. False when the
// attributes cannot be read or changed.
bool clearReadOnlyAttribute(const std::string& path);

}  // namespace zt
