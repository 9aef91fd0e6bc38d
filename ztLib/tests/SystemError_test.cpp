/*
 * Checks getLastErrorText: its text holds the code and the system's description, the optional
 * pointer receives the code, reading leaves the last error as it was, and each thread keeps its
 * own text.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "platform/os/system/LastError.h"
#include "ztLib/SystemError.h"

namespace zt {
namespace {

TEST(GetLastErrorText, FormatsCodeAndSystemText) {
  static const struct {
    uint32_t code;
    const char* expected;
  } kCases[] = {
      {2, "Error Code: 2\nDescription: The system cannot find the file specified.\n"},
      {183, "Error Code: 183\nDescription: Cannot create a file when that file already exists.\n"},
      {0, "Error Code: 0\nDescription: The operation completed successfully.\n"},
  };
  for (const auto& c : kCases) {
    os::setLastError(c.code);
    int code = -1;
    EXPECT_STREQ(getLastErrorText(&code), c.expected) << c.code;
    EXPECT_EQ(code, static_cast<int>(c.code)) << c.code;
    EXPECT_EQ(os::lastError(), c.code) << "reading the text keeps the error, code " << c.code;
  }
  os::setLastError(5);
  EXPECT_STREQ(getLastErrorText(), "Error Code: 5\nDescription: Access is denied.\n");
}

// The promises order the steps: this thread gets its text for code 2, then the second thread sets
// code 5 and gets its own text. mine is only checked after that, so it still reading code 2 shows
// that the second call did not overwrite this thread's text.
TEST(GetLastErrorText, ThreadsDoNotOverwriteEachOthersText) {
  std::promise<void> firstHasText;
  std::promise<void> secondDone;
  std::string secondText;
  std::thread second([&] {
    firstHasText.get_future().wait();
    os::setLastError(5);
    secondText = getLastErrorText();
    secondDone.set_value();
  });
  os::setLastError(2);
  const char* mine = getLastErrorText();
  firstHasText.set_value();
  secondDone.get_future().wait();
  second.join();
  EXPECT_STREQ(mine, "Error Code: 2\nDescription: The system cannot find the file specified.\n");
  EXPECT_EQ(secondText, "Error Code: 5\nDescription: Access is denied.\n");
}

}  // namespace
}  // namespace zt
