/*
 * Tests the UI locale id and how it is applied. getUiLocaleId reads the id from the [ui] section
 * of common.ini in a temporary installation, caches it, and takes the localisation language when
 * the value is empty. getLocaleName maps an id to a POSIX locale name, and setupLocale applies the
 * id to the calling thread and the process. The fixture clears the cache before and after each
 * test, so no cached value passes from one test to the next. Tests that change the process-wide
 * locale run inside EXPECT_EXIT children.
 */
#include <gtest/gtest.h>
#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/la/Localisation.h"
#include "platform/os/processes/ProcessLocale.h"
#include "tests/support/TempInstallation.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/Caches.h"
#include "ztLib/Locale.h"

namespace zt {
namespace {

// A temporary installation; the locale cache starts empty.
class LocaleTest : public ::testing::Test {
 protected:
  void SetUp() override { clearCachesForTesting(); }
  void TearDown() override { clearCachesForTesting(); }
  void writeCommonIni(const std::string& locale) {
    // Rewrites the whole common.ini, so the file holds only the [ui] locale key.
    installation_.writeCommonIni("[ui]\nlocale=" + locale + "\n");
  }
  test::TempInstallation installation_;
};

TEST_F(LocaleTest, UiLocaleIdIsReadOnceAndCached) {
  writeCommonIni("1031");
  EXPECT_EQ(getUiLocaleId(), 1031u);
  writeCommonIni("1036");
  // The rewritten file is not read again: the cached 1031 stays until the cache is cleared.
  EXPECT_EQ(getUiLocaleId(), 1031u);
  clearCachesForTesting();
  EXPECT_EQ(getUiLocaleId(), 1036u);
}

TEST_F(LocaleTest, EmptyUiLocaleTakesTheLocalisationLanguage) {
  writeCommonIni("");
  uint32_t id = 0;
  int la = 0;
  // A separate thread keeps the thread locale set here off the test's own thread.
  std::thread([&] {
    os::setThreadLocale(1031, "de_DE.UTF-8");
    la = LaGetCurrentLang();
    id = getUiLocaleId();
  }).join();
  // 0x0407 is 1031 in hex, so the empty setting takes exactly the id the thread locale was given.
  EXPECT_EQ(la, 0x0407);
  EXPECT_EQ(id, 0x0407u);
}

// With an empty configdirectory, common.ini is looked up in the install directory instead of the
// configuration folder.
TEST_F(LocaleTest, WithoutConfigDirectoryCommonIniIsTakenFromTheInstallDirectory) {
  installation_.writeZentorraIni("[Zentorra]\nconfigdirectory=\n");
  test::writeFile(installation_.inst() / "common.ini", "[ui]\nlocale=1036\n");
  EXPECT_EQ(getUiLocaleId(), 1036u);
}

TEST(LocaleName, PosixNamesForTheRuntimeLibrary) {
  static const struct {
    uint32_t lcid;
    const char* name;
  } kCases[] = {
      {1031, "de_DE.UTF-8"},
      {1033, "en_US.UTF-8"},
      {0x7777, "C.UTF-8"},
      {0, "C.UTF-8"},
  };
  // Ids with no known name, 0x7777 and 0, both map to C.UTF-8.
  for (const auto& c : kCases) {
    char out[200];
    // Filling with 'x' shows what the call writes. The last byte of the 200-byte buffer must come
    // back as NUL, and the return value must be the buffer itself.
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(getLocaleName(c.lcid, out), out) << c.lcid;
    EXPECT_STREQ(out, c.name) << c.lcid;
    EXPECT_EQ(out[199], '\0') << c.lcid;
  }
}

// setupLocale changes the process-wide locale, so it runs in a child.
TEST_F(LocaleTest, SetupLocaleSetsThreadAndProcess) {
  writeCommonIni("1031");
  // setupLocale changes process state, so it runs in a forked death-test child and reports through
  // its exit code; any false condition gives 1.
  EXPECT_EXIT(
      {
        setupLocale();
        const bool thread = currentThreadLocaleId() == 1031 &&
                            std::string(nl_langinfo(RADIXCHAR)) == "," &&
                            LaGetCurrentLang() == 0x0407;
        const bool process = std::string(std::setlocale(LC_ALL, nullptr)) == "de_DE.UTF-8";
        bool other = false;
        std::thread([&other] {
          // A thread that calls setupLocale itself also ends with id 1031 and the comma radix.
          setupLocale();
          other = currentThreadLocaleId() == 1031 && std::string(nl_langinfo(RADIXCHAR)) == ",";
        }).join();
        std::exit(thread && process && other ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(LocaleTest, UnknownOrMissingLocaleFallsBackSilently) {
  writeCommonIni("4660");  // 0x1234: no such locale
  // The unknown id is still recorded as the thread locale id, while the code set stays UTF-8 and
  // the process locale falls back to C.UTF-8.
  EXPECT_EXIT(
      {
        setupLocale();
        const bool ok = currentThreadLocaleId() == 4660 &&
                        std::string(nl_langinfo(CODESET)) == "UTF-8" &&
                        std::string(std::setlocale(LC_ALL, nullptr)) == "C.UTF-8";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zt
