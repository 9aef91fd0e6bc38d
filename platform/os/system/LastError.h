#pragma once

#include <cstdint>
#include <string>

#include "platform/Export.h"

namespace zt::os {

// The last-error code of the calling thread, numbered as on Windows so that
// texts, logs and callers keep the system's own codes. Every wrapper of the os
// stand-in sets it; nothing else reads errno.
enum ErrorCode : uint32_t {
  kErrorSuccess = 0,
  kErrorInvalidFunction = 1,
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorTooManyOpenFiles = 4,
  kErrorAccessDenied = 5,
  kErrorInvalidHandle = 6,
  kErrorNotEnoughMemory = 8,
  kErrorInvalidData = 13,
  kErrorOutOfMemory = 14,
  kErrorNotSameDevice = 17,
  kErrorNoMoreFiles = 18,
  kErrorWriteProtect = 19,
  kErrorSharingViolation = 32,
  kErrorLockViolation = 33,
  kErrorHandleEof = 38,
  kErrorNotSupported = 50,
  kErrorFileExists = 80,
  kErrorInvalidParameter = 87,
  kErrorBrokenPipe = 109,
  kErrorDiskFull = 112,
  kErrorInsufficientBuffer = 122,
  kErrorInvalidName = 123,
  kErrorDirNotEmpty = 145,
  kErrorBusy = 170,
  kErrorAlreadyExists = 183,
  kErrorFilenameExcedRange = 206,
  kErrorWaitTimeout = 258,
  kErrorDirectory = 267,
  kErrorStoppedOnSymlink = 681,
  kErrorOperationAborted = 995,
  kErrorIoDevice = 1117,
  kErrorNoneMapped = 1332,
  kErrorNoSystemResources = 1450,
  kErrorTimeout = 1460,
};

ZT_PLATFORM_API uint32_t lastError();
ZT_PLATFORM_API void setLastError(uint32_t code);

// The one errno → Windows-code mapping of the system.
ZT_PLATFORM_API uint32_t errorFromErrno(int err);
ZT_PLATFORM_API void setLastErrorFromErrno(int err);

// The system's message for a code, ending in a line break as Windows gives it.
ZT_PLATFORM_API std::string systemErrorText(uint32_t code);

}  // namespace zt::os
