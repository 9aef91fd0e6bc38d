#include "platform/os/PrivateFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/Files.h"
#include "platform/os/LastError.h"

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

std::string privateObjectProblem(const std::string& path, bool directory) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    setLastErrorForPath(errno, path);
    return path + ": " + systemErrorText(lastError());
  }
  if (S_ISLNK(st.st_mode)) return path + " is a symbolic link";
  if (directory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    return path + (directory ? " is not a folder" : " is not a regular file");
  }
  if (st.st_uid != ::geteuid()) return path + " belongs to another user";
  // The group bits also carry the mask of an access list that grants writing.
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return path + " may be written by other users";
  return std::string();
}

}  // namespace zt::os
