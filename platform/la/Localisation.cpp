#include "platform/la/Localisation.h"

#include <langinfo.h>
#include <libintl.h>
#include <locale.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "platform/la/FormatConversions.h"
#include "platform/os/processes/Executable.h"
#include "platform/os/processes/ModuleLifetime.h"
#include "platform/os/system/Locales.h"

namespace {

constexpr char kDomain[] = "zentorra";
constexpr int kEnglishUnitedStates = 0x0409;

void bindCatalogues() {
  static std::once_flag once;
  std::call_once(once, [] {
    const std::string install = zt::os::installDirectory();
    if (install.empty()) return;
    bindtextdomain(kDomain, (install + "locale").c_str());
    // Texts are UTF-8 throughout, whatever the locale's own character set.
    bind_textdomain_codeset(kDomain, "UTF-8");
  });
}

// Translations already checked against their English text's conversions.
// One English text has one translation per language, so the key holds both;
// gettext keeps its catalogues for the life of the process, so the
// translation's address is stable. Shared by all threads.
class CheckedTranslations {
 public:
  // 1 usable, 0 not usable, -1 not checked yet.
  int find(const char* english, const char* translation) const {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    auto it = checked_.find(Key{english, translation});
    return it == checked_.end() ? -1 : it->second;
  }
  void store(const char* english, const char* translation, bool usable) {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    checked_.emplace(Key{english, translation}, usable);
  }

 private:
  struct Key {
    std::string english;
    const char* translation;
    bool operator==(const Key& other) const {
      return translation == other.translation && english == other.english;
    }
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return std::hash<std::string>()(k.english) ^ std::hash<const void*>()(k.translation);
    }
  };
  mutable std::shared_mutex mutex_;
  // Guarded by mutex_.
  std::unordered_map<Key, bool, KeyHash> checked_;
};

CheckedTranslations& checkedTranslations() {
  // Kept while the process ends, as other threads may still translate then;
  // freed when the library is unloaded with the last module that uses it.
  static const zt::os::ModuleLifetime<CheckedTranslations> checked;
  return *checked;
}

std::string messagesLocaleName() {
  locale_t current = uselocale(static_cast<locale_t>(0));
  const char* name = current == LC_GLOBAL_LOCALE
                         ? setlocale(LC_MESSAGES, nullptr)
                         : nl_langinfo_l(_NL_LOCALE_NAME(LC_MESSAGES), current);
  return name ? name : "C";
}

void setupMenu(LaMenu& menu, int depth) {
  // Menus are trees; the bound only keeps a faulty adapter from recursing forever.
  if (depth > 32) return;
  const int count = menu.itemCount();
  for (int i = 0; i < count; ++i) {
    const std::string text = menu.itemText(i);
    if (!text.empty()) {
      const char* translated = LaGetStr(text.c_str());
      if (text != translated) menu.setItemText(i, translated);
    }
    if (std::unique_ptr<LaMenu> sub = menu.subMenu(i)) setupMenu(*sub, depth + 1);
  }
}

}  // namespace

const char* LaGetStr(const char* english) {
  // gettext answers "" with the catalogue's header.
  if (!english || !*english) return english ? english : "";
  try {
    bindCatalogues();
    const char* translated = dgettext(kDomain, english);
    if (!translated || translated == english || std::strcmp(translated, english) == 0) {
      return english;
    }
    CheckedTranslations& checked = checkedTranslations();
    int usable = checked.find(english, translated);
    if (usable < 0) {
      // Callers format the result with the English text's arguments: a
      // translation that expects others would read the wrong ones.
      usable = zt::la::sameFormatConversions(english, translated) ? 1 : 0;
      checked.store(english, translated, usable == 1);
    }
    return usable ? translated : english;
  } catch (...) {
    return english;
  }
}

int LaGetCurrentLang() {
  try {
    const zt::os::LocaleInfo* info = zt::os::findLocaleByPosixName(messagesLocaleName());
    if (!info) return kEnglishUnitedStates;
    return static_cast<int>(zt::os::languageIdOf(info->lcid));
  } catch (...) {
    return kEnglishUnitedStates;
  }
}

void LaSetupMenu(LaMenu& menu) {
  try {
    setupMenu(menu, 0);
  } catch (...) {
    // Callers ignore the result; an untranslated item is the worst outcome.
  }
}
