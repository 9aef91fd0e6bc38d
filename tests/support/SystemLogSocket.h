#pragma once

#include <string>
#include <vector>

namespace zt::test {

// A datagram socket bound at `path`, standing in for the system log where the
// code under test is told to send its messages.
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
  int fd_ = -1;
};

}  // namespace zt::test
