/*
 * Checks locale switching per thread and per process: setThreadLocale changes only the calling
 * thread's formatting and id, a missing locale falls back to C.UTF-8 while the given id is kept,
 * and setProcessLocaleOnce takes effect for the first caller only and becomes what new threads
 * start with.
 */
#include <gtest/gtest.h>
#include <langinfo.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/processes/ProcessLocale.h"

namespace zt::os {
namespace {

std::string radix() { return nl_langinfo(RADIXCHAR); }
std::string codeset() { return nl_langinfo(CODESET); }

TEST(ThreadLocale, BelongsToTheCallingThread) {
  std::string otherRadix;
  uint32_t otherId = 0;
  std::thread([&] {
    EXPECT_TRUE(setThreadLocale(1031, "de_DE.UTF-8"));
    otherRadix = radix();
    otherId = threadLocaleId();
    // Switching again frees the first locale only once it is no longer in use.
    EXPECT_TRUE(setThreadLocale(1033, "en_US.UTF-8"));
    // Each switch takes effect at once in this thread: '.' after en_US, ',' again after going back
    // to de_DE.
    EXPECT_EQ(radix(), ".");
    EXPECT_TRUE(setThreadLocale(1031, "de_DE.UTF-8"));
    EXPECT_EQ(radix(), ",");
  }).join();
  // The other thread saw its German ',' and id, while this thread kept '.' and its default id.
  EXPECT_EQ(otherRadix, ",");
  EXPECT_EQ(otherId, 1031u);
  EXPECT_EQ(radix(), ".");
  EXPECT_EQ(threadLocaleId(), 1033u);  // never set here, nor for the process
}

TEST(ThreadLocale, MissingLocaleFallsBackToCUtf8) {
  std::thread([] {
    // The thread call reports the missing locale with false, yet the thread still gets the UTF-8
    // codeset and a '.' radix.
    EXPECT_FALSE(setThreadLocale(1234, "xx_YY.UTF-8"));
    EXPECT_EQ(codeset(), "UTF-8");
    EXPECT_EQ(radix(), ".");
    EXPECT_EQ(threadLocaleId(), 1234u);  // the chosen id stays, for language checks
  }).join();
}

TEST(ThreadLocale, ManyThreadsEachOwnTheirLocale) {
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  // Sixteen threads, even ones German and odd ones English, each check their own radix and id 100
  // times; ok reaches 16 only if no thread ever saw another thread's locale.
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&ok, i] {
      const bool german = i % 2 == 0;
      setThreadLocale(german ? 1031 : 1033, german ? "de_DE.UTF-8" : "en_US.UTF-8");
      for (int n = 0; n < 100; ++n) {
        if (radix() != (german ? "," : ".") || threadLocaleId() != (german ? 1031u : 1033u)) {
          return;
        }
      }
      ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 16);
}

// The process-wide locale can be set once only, so each check runs in a child.
TEST(ProcessLocale, FirstCallDecides) {
  // Eight threads race for the first call and exactly one must win; the later en_US call must
  // return false, the C library must name de_DE.UTF-8, and a thread started afterwards must report
  // id 1031.
  EXPECT_EXIT(
      {
        std::atomic<int> winners{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
          threads.emplace_back([&winners] {
            if (setProcessLocaleOnce(1031, "de_DE.UTF-8")) ++winners;
          });
        }
        for (auto& t : threads) t.join();
        const bool second = setProcessLocaleOnce(1033, "en_US.UTF-8");
        const std::string name = std::setlocale(LC_ALL, nullptr);
        uint32_t fresh = 0;
        std::thread([&fresh] { fresh = threadLocaleId(); }).join();
        std::exit(winners == 1 && !second && name == "de_DE.UTF-8" && radix() == "," &&
                          fresh == 1031
                      ? 0
                      : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ProcessLocale, MissingLocaleFallsBackToCUtf8) {
  // Unlike the thread call, the process call returns true when it falls back to C.UTF-8.
  EXPECT_EXIT(
      {
        const bool set = setProcessLocaleOnce(1234, "xx_YY.UTF-8");
        const std::string name = std::setlocale(LC_ALL, nullptr);
        std::exit(set && name == "C.UTF-8" && codeset() == "UTF-8" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zt::os
