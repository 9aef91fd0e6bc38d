#include "ztLib/Locale.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/HookPoints.h"
#include "platform/la/Localisation.h"
#include "platform/os/files/Profile.h"
#include "platform/os/processes/ProcessLocale.h"
#include "platform/os/system/Locales.h"
#include "ztLib/Directories.h"

namespace zt {

namespace {

// 0 stands for an empty cache. Several threads may fill it at once; they all
// store the same value.
std::atomic<uint32_t> g_uiLocaleId{0};
std::atomic<uint64_t> g_uiLocaleEpoch{0};

}  // namespace

uint32_t getUiLocaleId() {
  const uint64_t epoch = cacheEpoch();
  if (g_uiLocaleEpoch.exchange(epoch) != epoch) g_uiLocaleId.store(0);
  if (uint32_t id = g_uiLocaleId.load()) return id;
  const std::string value =
      os::getProfileString(getConfigDirectory() + "common.ini", "ui", "locale", "");
  uint32_t id;
  if (!value.empty()) {
    id = static_cast<uint32_t>(std::strtol(value.c_str(), nullptr, 10));
  } else {
    id = static_cast<uint16_t>(LaGetCurrentLang());
  }
  g_uiLocaleId.store(id);
  return id;
}

char* getLocaleName(uint32_t lcid, char out[200]) {
  // glibc names its locales the POSIX way, not by English language and
  // country as the Windows runtime does.
  std::memset(out, 0, 200);
  const os::LocaleInfo* info = os::findLocale(lcid);
  std::snprintf(out, 200, "%s", info && info->posixName ? info->posixName : "C.UTF-8");
  return out;
}

void setupLocale() {
  const uint32_t id = getUiLocaleId();
  char name[200];
  getLocaleName(id, name);
  os::setThreadLocale(id, name);
  // The process-wide locale is shared by every module of the process, so the
  // first one to start decides and no later thread changes it under the others.
  os::setProcessLocaleOnce(id, name);
}

uint32_t currentThreadLocaleId() { return os::threadLocaleId(); }

namespace {

std::string localeTimeForm(os::Timestamp t, const char* form) {
  const time_t seconds = static_cast<time_t>(t.seconds);
  struct tm local;
  if (!localtime_r(&seconds, &local)) return "";
  char text[128];
  return std::string(text, std::strftime(text, sizeof text, form, &local));
}

}  // namespace

std::string localeDateTimeText(os::Timestamp t) { return localeTimeForm(t, "%x %X"); }
std::string localeDateText(os::Timestamp t) { return localeTimeForm(t, "%x"); }
std::string localeTimeText(os::Timestamp t) { return localeTimeForm(t, "%X"); }

}  // namespace zt
