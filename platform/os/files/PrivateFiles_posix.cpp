#include "platform/os/files/PrivateFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/os/files/Files.h"
#include "platform/os/files/PathWalk.h"
#include "platform/os/files/UniqueFd.h"
#include "platform/os/system/LastError.h"

namespace zt::os {

bool createPrivateDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0) {
    setLastErrorForPath(errno, path);
    return false;
  }
  // The umask may only take bits away, and 0700 is what is wanted.
  setLastError(kErrorSuccess);
  return true;
}

namespace {

// Why the object `st` of `path` may not be trusted; empty when it may.
std::string statProblem(const std::string& path, const struct stat& st, bool directory) {
  if (S_ISLNK(st.st_mode)) return path + " is a symbolic link";
  if (directory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    return path + (directory ? " is not a folder" : " is not a regular file");
  }
  if (st.st_uid != ::geteuid()) return path + " belongs to another user";
  // The group bits also carry the mask of an access list that grants writing.
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return path + " may be written by other users";
  return std::string();
}

std::string errnoProblem(const std::string& path) {
  setLastErrorForPath(errno, path);
  return path + ": " + systemErrorText(lastError());
}

}  // namespace

std::string privateObjectProblem(const std::string& path, bool directory) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errnoProblem(path);
  return statProblem(path, st, directory);
}

UniqueFd openPrivateFile(const std::string& folder, const std::string& name, std::string& problem) {
  // O_PATH with O_NOFOLLOW holds a link itself, so the test can name it.
  UniqueFd dir(::open(folder.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!dir.valid() || ::fstat(dir.get(), &st) != 0) {
    problem = errnoProblem(folder);
    return UniqueFd();
  }
  if (!(problem = statProblem(folder, st, true)).empty()) return UniqueFd();
  const std::string path = folder + "/" + name;
  UniqueFd file(::openat(dir.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!file.valid() || ::fstat(file.get(), &st) != 0) {
    problem = errnoProblem(path);
    return UniqueFd();
  }
  if (!(problem = statProblem(path, st, false)).empty()) return UniqueFd();
  // Reopened through the very object tested: a regular file, so no FIFO can
  // hold the open.
  UniqueFd readable = reopenObject(file.get(), O_RDONLY | O_CLOEXEC);
  if (!readable.valid()) problem = errnoProblem(path);
  return readable;
}

}  // namespace zt::os
