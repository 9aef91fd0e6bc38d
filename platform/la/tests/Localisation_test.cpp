/*
 * Exercises LaGetStr, LaGetCurrentLang and LaSetupMenu against a test catalogue tree named by
 * ZT_LA_TEST_INSTALL, switching locales per thread with uselocale. A global environment points the
 * install directory at that tree before any translation binds the catalogues, which happens once
 * per process. ThreadLocale scopes a locale to the calling thread, so each test states the
 * language it expects. The C, en_US.UTF-8 and de_DE.UTF-8 locales must be installed.
 */
#include <gtest/gtest.h>
#include <locale.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/la/Localisation.h"
#include "platform/os/processes/Executable.h"
#include "tests/support/seams/TestExecutable.h"

namespace {

// Points the install directory at the test catalogue's tree before the first
// translation binds the catalogues.
class CatalogueEnvironment : public ::testing::Environment {
 public:
  // This runs before any test body, so the first LaGetStr call binds the catalogues under this
  // path. The binding is done once, so a later change of path would not take effect.
  void SetUp() override {
    unsetenv("LANGUAGE");  // would override the locale's language in gettext
    const char* install = std::getenv("ZT_LA_TEST_INSTALL");
    ASSERT_NE(install, nullptr);
    zt::os::setExecutablePathForTesting(std::string(install) + "/ztrun");
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new CatalogueEnvironment);

// Makes `name` the calling thread's locale for the scope.
class ThreadLocale {
 public:
  explicit ThreadLocale(const char* name)
      : locale_(newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0))) {
    EXPECT_NE(locale_, static_cast<locale_t>(0)) << name << " is not installed";
    // When the locale is missing, the test fails but the thread falls back to the global locale,
    // and the remaining checks still run.
    previous_ = uselocale(locale_ ? locale_ : LC_GLOBAL_LOCALE);
  }
  // The previous locale is restored before the new one is freed, because freeing a locale still in
  // use by the thread is undefined.
  ~ThreadLocale() {
    uselocale(previous_);
    if (locale_) freelocale(locale_);
  }
  ThreadLocale(const ThreadLocale&) = delete;
  ThreadLocale& operator=(const ThreadLocale&) = delete;

 private:
  locale_t locale_;
  locale_t previous_;
};

// EXPECT_EQ compares pointers: a text the catalogue lacks must come back as the caller's own
// pointer, not a copy.
TEST(LocalisationTest, UnknownTextsComeBackUnchanged) {
  static const char* const kTexts[] = {"No such text %s", "&Quit", " ", "Could not start Help"};
  for (const char* locale : {"C", "en_US.UTF-8", "de_DE.UTF-8"}) {
    ThreadLocale scope(locale);
    for (const char* text : kTexts) EXPECT_EQ(LaGetStr(text), text) << locale << ": " << text;
    // gettext would answer "" with the catalogue header.
    EXPECT_STREQ(LaGetStr(""), "") << locale;
    // Null gets "" rather than null, so callers can always format or print the result.
    EXPECT_STREQ(LaGetStr(nullptr), "") << locale;
  }
}

TEST(LocalisationTest, GermanCatalogueUnderAGermanThreadLocale) {
  static const struct {
    const char* english;
    const char* german;  // null: the English text must come back
  } kCases[] = {
      {"Could not start Help...\nDid you install it?",
       "Hilfe konnte nicht gestartet werden...\nIst sie installiert?"},
      {"File %s copied to %s", "Datei %s nach %s kopiert"},
      {"Run %I64i of task %s", "Lauf %I64i der Aufgabe %s"},
      {"100%% of %i files", "100%% von %i Dateien"},
      {"Copied %i files to %s", nullptr},  // placeholders swapped
      {"Deleted %s", nullptr},             // one placeholder too many
      {"Moved %s to %s", nullptr},         // one placeholder missing
      {"Size of %s", nullptr},             // another kind
      {"Renamed %s to %s", nullptr},       // reordered by position
  };
  // Cases with no German text have catalogue entries whose conversions differ, so LaGetStr must
  // return the English pointer itself. In the second round, LaGetStr answers these from
  // CheckedTranslations rather than comparing the formats again.
  ThreadLocale german("de_DE.UTF-8");
  // Twice: the second round answers from the checked translations.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : kCases) {
      const char* result = LaGetStr(c.english);
      if (c.german) {
        EXPECT_STREQ(result, c.german) << c.english;
      } else {
        EXPECT_EQ(result, c.english) << c.english;
      }
    }
  }
}

TEST(LocalisationTest, LanguageFollowsEachThreadsLocale) {
  const char* kText = "File %s copied to %s";
  ThreadLocale german("de_DE.UTF-8");
  std::string other;
  // The other thread's English locale must not leak into this thread's German one; gettext reads
  // the locale of each calling thread.
  std::thread([&] {
    ThreadLocale english("en_US.UTF-8");
    other = LaGetStr(kText);
  }).join();
  EXPECT_EQ(other, kText);
  EXPECT_STREQ(LaGetStr(kText), "Datei %s nach %s kopiert");
}

TEST(LocalisationTest, ManyThreadsShareTheCheckedTranslations) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    // Eight threads, alternating German and English, call find and store on the shared checked
    // translations at the same time. The swapped text must stay English in both languages.
    threads.emplace_back([&wrong, german = t % 2 == 0] {
      ThreadLocale scope(german ? "de_DE.UTF-8" : "en_US.UTF-8");
      for (int i = 0; i < 500; ++i) {
        const char* good = LaGetStr("File %s copied to %s");
        const char* swapped = "Copied %i files to %s";
        if (std::string(good) != (german ? "Datei %s nach %s kopiert" : "File %s copied to %s"))
          ++wrong;
        if (LaGetStr(swapped) != swapped) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(LocalisationTest, CurrentLanguageOfTheThread) {
  EXPECT_EQ(LaGetCurrentLang(), 0x0409) << "global C locale";
  static const struct {
    const char* locale;
    int lang;
  } kCases[] = {
      {"C", 0x0409},           {"C.UTF-8", 0x0409},     {"POSIX", 0x0409},
      {"en_US.UTF-8", 0x0409}, {"de_DE.UTF-8", 0x0407},
  };
  for (const auto& c : kCases) {
    ThreadLocale scope(c.locale);
    EXPECT_EQ(LaGetCurrentLang(), c.lang) << c.locale;
  }
  // A thread on the global locale follows the process-wide setting.
  ASSERT_NE(setlocale(LC_MESSAGES, "de_DE.UTF-8"), nullptr);
  EXPECT_EQ(LaGetCurrentLang(), 0x0407);
  EXPECT_STREQ(LaGetStr("Recent"), "Zuletzt");
  setlocale(LC_MESSAGES, "C");
  EXPECT_EQ(LaGetCurrentLang(), 0x0409);
}

// A menu tree in memory that counts the texts it is given.
class FakeMenu : public LaMenu {
 public:
  struct Item {
    std::string text;
    std::vector<Item> sub;
  };
  // Items and the write counter are held by reference, so the test sees every write. Each sub-menu
  // shares the same counter.
  explicit FakeMenu(std::vector<Item>& items, int& writes) : items_(items), writes_(writes) {}
  int itemCount() const override { return static_cast<int>(items_.size()); }
  std::string itemText(int index) const override { return items_[index].text; }
  void setItemText(int index, const std::string& text) override {
    items_[index].text = text;
    ++writes_;
  }
  std::unique_ptr<LaMenu> subMenu(int index) override {
    if (items_[index].sub.empty()) return nullptr;
    return std::make_unique<FakeMenu>(items_[index].sub, writes_);
  }

 private:
  std::vector<Item>& items_;
  int& writes_;
};

TEST(LocalisationTest, SetupMenuTranslatesTheWholeTree) {
  std::vector<FakeMenu::Item> items = {
      {"&File", {{"&Open\tCtrl+O", {}}, {"", {}}, {"Recent", {{"Help on dynamic naming", {}}}}}},
      {"", {}},
      {"Unknown item", {}},
  };
  int writes = 0;
  ThreadLocale german("de_DE.UTF-8");
  FakeMenu menu(items, writes);
  LaSetupMenu(menu);
  EXPECT_EQ(items[0].text, "&Datei");
  EXPECT_EQ(items[0].sub[0].text, "Ö&ffnen\tStrg+O");
  EXPECT_EQ(items[0].sub[1].text, "");
  EXPECT_EQ(items[0].sub[2].text, "Zuletzt");
  EXPECT_EQ(items[0].sub[2].sub[0].text, "Hilfe zur dynamischen Benennung");
  EXPECT_EQ(items[1].text, "");
  EXPECT_EQ(items[2].text, "Unknown item");
  // Four writes: "&File", "&Open\tCtrl+O", "Recent" and the nested help item. Empty items are
  // skipped, and "Unknown item" translates to itself, so it is not written.
  EXPECT_EQ(writes, 4) << "only changed texts are written";
}

}  // namespace
