/*
 * Keeps a per-thread last-error code in Windows numbering, maps errno values onto it, and turns
 * codes into Windows-worded message texts. Wrappers call setLastErrorFromErrno with the errno of a
 * failed call, or call setLastError directly. Callers then read lastError on the same thread and
 * may pass the code to systemErrorText. The service codes in the text table come from Service.h.
 */
#include "platform/os/system/LastError.h"

#include <cerrno>
#include <cstdio>

#include "platform/os/processes/Service.h"

namespace zt::os {

namespace {

// Each thread sees only its own code, which starts at kErrorSuccess, so a failure on one thread
// never changes what another thread reads.
thread_local uint32_t t_lastError = kErrorSuccess;

// One row of the message table: a code and its text, without the final line break.
struct ErrorText {
  uint32_t code;
  const char* text;
};

// Windows' own wording for the codes the system meets, so that stored texts
// read the same as on the platform the system was written for.
const ErrorText kErrorTexts[] = {
    {kErrorSuccess, "The operation completed successfully."},
    {kErrorInvalidFunction, "Incorrect function."},
    {kErrorFileNotFound, "The system cannot find the file specified."},
    {kErrorPathNotFound, "The system cannot find the path specified."},
    {kErrorTooManyOpenFiles, "The system cannot open the file."},
    {kErrorAccessDenied, "Access is denied."},
    {kErrorInvalidHandle, "The handle is invalid."},
    {kErrorNotEnoughMemory, "Not enough storage is available to process this command."},
    {kErrorInvalidData, "The data is invalid."},
    {kErrorOutOfMemory, "Not enough storage is available to complete this operation."},
    {kErrorNotSameDevice, "The system cannot move the file to a different disk drive."},
    {kErrorNoMoreFiles, "There are no more files."},
    {kErrorWriteProtect, "The media is write protected."},
    {kErrorSharingViolation,
     "The process cannot access the file because it is being used by another process."},
    {kErrorLockViolation,
     "The process cannot access the file because another process has locked a portion of the "
     "file."},
    {kErrorHandleEof, "Reached the end of the file."},
    {kErrorNotSupported, "The request is not supported."},
    {kErrorFileExists, "The file exists."},
    {kErrorInvalidParameter, "The parameter is incorrect."},
    {kErrorBrokenPipe, "The pipe has been ended."},
    {kErrorDiskFull, "There is not enough space on the disk."},
    {kErrorInsufficientBuffer, "The data area passed to a system call is too small."},
    {kErrorInvalidName, "The filename, directory name, or volume label syntax is incorrect."},
    {kErrorDirNotEmpty, "The directory is not empty."},
    {kErrorBusy, "The requested resource is in use."},
    {kErrorAlreadyExists, "Cannot create a file when that file already exists."},
    {kErrorFilenameExcedRange, "The filename or extension is too long."},
    {kErrorWaitTimeout, "The wait operation timed out."},
    {kErrorDirectory, "The directory name is invalid."},
    {kErrorStoppedOnSymlink, "The create operation stopped after reaching a symbolic link."},
    {kErrorOperationAborted,
     "The I/O operation has been aborted because of either a thread exit or an application "
     "request."},
    {kErrorServiceDoesNotExist, "The specified service does not exist as an installed service."},
    {kErrorServiceNotActive, "The service has not been started."},
    {kErrorFailedServiceControllerConnect,
     "The service process could not connect to the service controller."},
    {kErrorServiceExists, "The specified service already exists."},
    {kErrorIoDevice, "The request could not be performed because of an I/O device error."},
    {kErrorNoneMapped, "No mapping between account names and security IDs was done."},
    {kErrorNoSystemResources,
     "Insufficient system resources exist to complete the requested service."},
    {kErrorTimeout, "This operation returned because the timeout period expired."},
};

}  // namespace

// Reads only the calling thread's code, which stays as the last setter left it until the next set.
uint32_t lastError() { return t_lastError; }

void setLastError(uint32_t code) { t_lastError = code; }

// Several errno values share a code; for example, EACCES, EPERM and EISDIR all give
// kErrorAccessDenied. Any errno not listed gives kErrorInvalidFunction.
uint32_t errorFromErrno(int err) {
  switch (err) {
    // errno 0 means no failure, so it maps to success rather than falling through to the default.
    case 0:
      return kErrorSuccess;
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
      return kErrorAccessDenied;
    case EROFS:
      return kErrorWriteProtect;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case EBADF:
      return kErrorInvalidHandle;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case EXDEV:
      return kErrorNotSameDevice;
    case ETXTBSY:
      return kErrorSharingViolation;
    // A thread, process or other kernel resource that cannot be had now. A record lock
    // held by another process also answers EAGAIN, but the lock callers test for that
    // themselves and never pass it here.
    case EAGAIN:
      return kErrorNoSystemResources;
    case EEXIST:
      return kErrorAlreadyExists;
    case ENOTEMPTY:
      return kErrorDirNotEmpty;
    case EBUSY:
      return kErrorBusy;
    case ENOSPC:
    case EDQUOT:
      return kErrorDiskFull;
    case ENAMETOOLONG:
      return kErrorFilenameExcedRange;
    case EINVAL:
      return kErrorInvalidParameter;
    case EPIPE:
      return kErrorBrokenPipe;
    case ETIMEDOUT:
      return kErrorTimeout;
    case ECANCELED:
    // An interrupted call is reported the same way as a cancelled one.
    case EINTR:
      return kErrorOperationAborted;
    case EIO:
      return kErrorIoDevice;
    case ENOSYS:
    case EOPNOTSUPP:
      return kErrorNotSupported;
    case ELOOP:
      return kErrorInvalidName;
    default:
      return kErrorInvalidFunction;
  }
}

// Takes the errno value as an argument instead of reading errno, so the caller must capture it
// before any other call can change it.
void setLastErrorFromErrno(int err) { t_lastError = errorFromErrno(err); }

// Scans the table in order and returns the first matching text plus a line break; a code not in
// the table, such as 9999, gives "Unknown error 9999." with a line break.
std::string systemErrorText(uint32_t code) {
  for (const ErrorText& e : kErrorTexts) {
    if (e.code == code) return std::string(e.text) + "\n";
  }
  // 64 bytes are enough for the longest result, "Unknown error 4294967295." with its line break.
  char buf[64];
  std::snprintf(buf, sizeof buf, "Unknown error %u.\n", static_cast<unsigned>(code));
  return buf;
}

}  // namespace zt::os
