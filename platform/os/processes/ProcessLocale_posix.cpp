#include "platform/os/processes/ProcessLocale.h"

#include <locale.h>

#include <atomic>
#include <clocale>
#include <mutex>

namespace zt::os {

namespace {

constexpr uint32_t kDefaultLocaleId = 1033;
const char kFallbackLocale[] = "C.UTF-8";

// The locale the calling thread uses; freed (after switching the thread back
// to the global locale) when the thread ends.
class ThreadLocale {
 public:
  ThreadLocale() = default;
  ThreadLocale(const ThreadLocale&) = delete;
  ThreadLocale& operator=(const ThreadLocale&) = delete;
  ~ThreadLocale() {
    if (locale_) {
      uselocale(LC_GLOBAL_LOCALE);
      freelocale(locale_);
    }
  }

  // Takes ownership of `locale`; the previous one is freed only after the
  // thread no longer uses it.
  void use(locale_t locale, uint32_t lcid) {
    uselocale(locale);
    if (locale_) freelocale(locale_);
    locale_ = locale;
    lcid_ = lcid;
  }
  uint32_t lcid() const { return lcid_; }

 private:
  locale_t locale_ = static_cast<locale_t>(0);
  uint32_t lcid_ = 0;
};

thread_local ThreadLocale t_locale;

std::mutex g_processMutex;
// Guarded by g_processMutex.
bool g_processLocaleSet = false;
// Written once under g_processMutex, read by any thread.
std::atomic<uint32_t> g_processLocaleId{0};

}  // namespace

bool setThreadLocale(uint32_t lcid, const std::string& posixName) {
  bool exact = true;
  locale_t locale = newlocale(LC_ALL_MASK, posixName.c_str(), static_cast<locale_t>(0));
  if (!locale) {
    exact = false;
    locale = newlocale(LC_ALL_MASK, kFallbackLocale, static_cast<locale_t>(0));
  }
  if (!locale) locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  if (!locale) return false;
  t_locale.use(locale, lcid);
  return exact;
}

uint32_t threadLocaleId() {
  if (uint32_t id = t_locale.lcid()) return id;
  if (uint32_t id = g_processLocaleId.load()) return id;
  return kDefaultLocaleId;
}

bool setProcessLocaleOnce(uint32_t lcid, const std::string& posixName) {
  std::lock_guard<std::mutex> lock(g_processMutex);
  if (g_processLocaleSet) return false;
  if (!std::setlocale(LC_ALL, posixName.c_str()) && !std::setlocale(LC_ALL, kFallbackLocale)) {
    std::setlocale(LC_ALL, "C");
  }
  g_processLocaleSet = true;
  g_processLocaleId.store(lcid);
  return true;
}

}  // namespace zt::os
