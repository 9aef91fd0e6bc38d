#pragma once

#include <string>
#include <vector>

namespace zt::test {

// A datagram socket bound at `path`, standing in for the system log (or the
// service manager's notification socket) where the code under test is told to
// send its messages. A path longer than a socket's
// address may be (a long temporary folder) is bound in a short private folder
// under /tmp instead: path() says where.
class SystemLogSocket {
 public:
  explicit SystemLogSocket(const std::string& path);
  ~SystemLogSocket();
  SystemLogSocket(const SystemLogSocket&) = delete;
  SystemLogSocket& operator=(const SystemLogSocket&) = delete;

  const std::string& path() const { return path_; }
  // Every datagram waiting now (a local send has arrived once it returned).
  std::vector<std::string> take();
  // The next datagram, or "" when none comes within `timeoutMs`.
  std::string receive(int timeoutMs = 5000);

 private:
  std::string path_;
  std::string shortDir_;
  int fd_ = -1;
};

}  // namespace zt::test
