/*
 * Sends messages to a datagram socket bound in a temporary folder and checks the exact text of
 * each datagram, with the clock fixed so the timestamp is known. It also checks the error code
 * left when the socket path is missing, empty or too long.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/os/system/Clock.h"
#include "platform/os/system/LastError.h"
#include "platform/os/system/SystemLog.h"
#include "tests/support/SystemLogSocket.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/TestClock.h"

namespace zt::os {
namespace {

TEST(SystemLogTest, OneDatagramPerMessageWithPriorityAndIdentifier) {
  test::TempDir dir;
  test::SystemLogSocket log(dir.file("log"));
  // 2024-03-05 07:08:09 local time.
  LocalTime at;
  at.year = 2024;
  at.month = 3;
  at.day = 5;
  at.hour = 7;
  at.minute = 8;
  at.second = 9;
  const Timestamp when = fromLocalTime(at);
  // The clock is replaced for the whole process, so resetClockForTesting must run before other
  // tests read it.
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
    ASSERT_TRUE(writeSystemLog(log.path(), c.identifier, c.type, c.text)) << c.text;
    // Each head is the facility times eight plus the severity, in the BSD syslog form: user
    // facility 1 gives 8, and severity 3 for errors makes <11>. The day is padded with a space to
    // two places, as in "Mar  5".
    EXPECT_EQ(log.receive(),
              std::string(c.head) + "Mar  5 07:08:09 " + c.identifier + "[" + pid + "]: " + c.text)
        << c.text;
  }
  resetClockForTesting();
}

TEST(SystemLogTest, MissingOrUnusableSocketFails) {
  static const struct {
    std::string path;
    uint32_t error;
  } kCases[] = {
      // Short whatever the temporary folder is: a long one is the next case.
      {"/zt-no-such-folder/log", kErrorFileNotFound},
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
