/*
 * Binds a nonblocking datagram socket at the given path, or inside a short mkdtemp folder when the
 * path does not fit sun_path. take() drains whatever is queued, and receive() polls for a single
 * datagram.
 */
#include "tests/support/SystemLogSocket.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zt::test {

SystemLogSocket::SystemLogSocket(const std::string& path) : path_(path) {
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  // The check uses >= so that the copied path always leaves room for its terminating zero. The
  // destructor removes the fallback folder and its socket file.
  if (path_.size() >= sizeof addr.sun_path) {
    char dir[] = "/tmp/zt-log-XXXXXX";
    EXPECT_NE(nullptr, mkdtemp(dir)) << std::strerror(errno);
    shortDir_ = dir;
    path_ = shortDir_ + "/log";
  }
  std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
  EXPECT_EQ(0, bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr)) << path_;
}

SystemLogSocket::~SystemLogSocket() {
  close(fd_);
  if (!shortDir_.empty()) {
    unlink(path_.c_str());
    rmdir(shortDir_.c_str());
  }
}

std::vector<std::string> SystemLogSocket::take() {
  std::vector<std::string> messages;
  char buf[65536];
  for (;;) {
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    // Because the socket is nonblocking, an empty queue ends the loop with an error instead of
    // waiting.
    if (n < 0) break;
    messages.emplace_back(buf, static_cast<size_t>(n));
  }
  return messages;
}

std::string SystemLogSocket::receive(int timeoutMs) {
  pollfd pfd = {fd_, POLLIN, 0};
  if (poll(&pfd, 1, timeoutMs) != 1) return "";
  char buf[65536];
  const ssize_t n = recv(fd_, buf, sizeof buf, 0);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

}  // namespace zt::test
