/*
 * Binds its own datagram socket in a temporary folder and checks that writeSystemLog sends it one
 * datagram per message in the syslog form, with the clock fixed for a known timestamp. It also
 * checks that a socket path that is missing, empty or too long fails with the expected last error.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/os/Clock.h"
#include "platform/os/LastError.h"
#include "platform/os/SystemLog.h"
#include "tests/support/TestSupport.h"

namespace zt::os {
namespace {

// A datagram socket bound in a temporary folder, standing where the system
// log listens.
class LogSocket {
 public:
  explicit LogSocket(const std::string& path) : path_(path) {
    // Close-on-exec keeps the socket from being inherited by programs started during the test.
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // Copying one byte short of sun_path keeps the last byte zero from the zeroed address, so a
    // long path is cut rather than overrun. A failed bind is only reported, and receive then times
    // out.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(0, ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr)) << path;
  }
  ~LogSocket() { ::close(fd_); }
  // The next datagram, or "" when none comes within 5 s.
  std::string receive() {
    pollfd pfd = {fd_, POLLIN, 0};
    if (::poll(&pfd, 1, 5000) != 1) return "";
    char buf[65536];
    // recv cuts a datagram longer than the buffer to the buffer's size.
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }

 private:
  std::string path_;
  int fd_ = -1;
};

TEST(SystemLogTest, OneDatagramPerMessageWithPriorityAndIdentifier) {
  test::TempDir dir;
  LogSocket log(dir.file("log"));
  // 2024-03-05 07:08:09 local time.
  LocalTime at;
  at.year = 2024;
  at.month = 3;
  at.day = 5;
  at.hour = 7;
  at.minute = 8;
  at.second = 9;
  const Timestamp when = fromLocalTime(at);
  setClockForTesting([when] { return when; });
  const std::string pid = std::to_string(getpid());
  static const struct {
    SystemLogType type;
    const char* identifier;
    const char* text;
    const char* head;
  } kCases[] = {
      {SystemLogType::kError, "Zentorra:t1", "disk full", "<11>"},
      {SystemLogType::kWarning, "Zentorra:t1", "slow", "<12>"},
      {SystemLogType::kInformation, "Zentorra:other task", "Start run.", "<14>"},
      {SystemLogType::kInformation, "Zentorra:", "two\nlines \xc3\xa4", "<14>"},
  };
  for (const auto& c : kCases) {
    ASSERT_TRUE(writeSystemLog(dir.file("log"), c.identifier, c.type, c.text)) << c.text;
    EXPECT_EQ(log.receive(),
              std::string(c.head) + "Mar  5 07:08:09 " + c.identifier + "[" + pid + "]: " + c.text)
        << c.text;
  }
  resetClockForTesting();
}

TEST(SystemLogTest, MissingOrUnusableSocketFails) {
  test::TempDir dir;
  static const struct {
    std::string path;
    uint32_t error;
  } kCases[] = {
      {dir.file("none"), kErrorFileNotFound},
      {"", kErrorFilenameExcedRange},
      {"/" + std::string(200, 'x'), kErrorFilenameExcedRange},
  };
  for (const auto& c : kCases) {
    EXPECT_FALSE(writeSystemLog(c.path, "Zentorra:t", SystemLogType::kError, "x")) << c.path;
    EXPECT_EQ(lastError(), c.error) << c.path;
  }
}

}  // namespace
}  // namespace zt::os
