/*
 * Points descriptor 2 at a file in a private temporary folder while the object lives, and puts the
 * saved descriptor back on destruction.
 */
#include "tests/support/StandardErrorCapture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

namespace zt::test {

StandardErrorCapture::StandardErrorCapture() {
  // Flushing first keeps output buffered before the capture out of the file.
  std::fflush(stderr);
  saved_ = dup(STDERR_FILENO);
  const int fd = open(dir_.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0);
  dup2(fd, STDERR_FILENO);
  close(fd);
}

StandardErrorCapture::~StandardErrorCapture() {
  std::fflush(stderr);
  dup2(saved_, STDERR_FILENO);
  close(saved_);
}

std::string StandardErrorCapture::text() const {
  std::fflush(stderr);
  return readFile(dir_.file("stderr"));
}

}  // namespace zt::test
