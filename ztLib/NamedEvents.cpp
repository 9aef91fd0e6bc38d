/*
 * Puts the rules for named kernel objects into code: rights read once from the settings and
 * cached, a once-per-process test of the global namespace, and event names built from both.
 * createNamedEvent goes through namedEventObjectName, which runs the namespace test, which uses
 * the cached rights; so the first of these calls in a process reads "common.ini".
 * normalizeObjectName stands apart and touches neither cache.
 */
#include "ztLib/NamedEvents.h"

#include <mutex>

#include "platform/os/files/Profile.h"
#include "platform/os/system/LastError.h"
#include "ztLib/Directories.h"
#include "ztLib/Text.h"

namespace zt {

namespace {

constexpr char kGlobalPrefix[] = "Global\\";
constexpr char kEventPrefix[] = "ostrZentor4Evt_";
constexpr char kProbeEventName[] = "Global\\ostrTryGlobalNS123456";

}  // namespace

os::ObjectSecurity readObjectSecurity() {
  // Everyone may open, set and write the objects only when asked for: any local account
  // could otherwise stop workers or write the shared records.
  const int32_t everyone =
      os::getProfileInt(getConfigDirectory() + "common.ini", "namedobjects", "everyone", 0);
  // The same setting lets this process join objects that other accounts made.
  return os::ObjectSecurity{everyone != 0 ? os::kObjectModeEveryone : os::kObjectModeOwnerGroup,
                            everyone != 0};
}

const os::ObjectSecurity* getNullDaclSecurityAttributes() {
  static os::ObjectSecurity security;
  static std::once_flag once;
  // call_once makes threads that arrive together wait until the settings are read, so none of them
  // sees the default-built rights.
  std::call_once(once, [] { security = readObjectSecurity(); });
  return &security;
}

bool isGlobalNamespaceUsable() {
  static bool usable = false;
  static std::once_flag once;
  std::call_once(once, [] {
    // The test event is released at the end of this statement; only whether it could be made is
    // kept.
    usable = os::Event::create(kProbeEventName, false, false, getNullDaclSecurityAttributes()) !=
             nullptr;
  });
  return usable;
}

std::string namedEventObjectName(const std::string& name) {
  return (isGlobalNamespaceUsable() ? kGlobalPrefix : "") + std::string(kEventPrefix) +
         toLowerAscii(name);
}

std::unique_ptr<os::Event> createNamedEvent(const std::string& name, bool openExisting,
                                            const os::ObjectSecurity* security) {
  auto event = os::Event::create(namedEventObjectName(name), true, false,
                                 security ? security : getNullDaclSecurityAttributes());
  if (!event) return nullptr;
  // The last error is read right after create, so it still describes this call; returning null
  // closes the event that was just opened.
  if (!openExisting && os::lastError() == os::kErrorAlreadyExists) return nullptr;
  return event;
}

bool namedEventExists(const std::string& name) {
  return os::namedObjectExists(namedEventObjectName(name));
}

std::string normalizeObjectName(const std::string& name) {
  // sizeof counts the closing null, hence minus one: "Global\\" keeps its 7 characters, so
  // "Global\\a\\b" becomes "Global\\a_b" and "x\\y" becomes "x_y".
  const size_t keep = name.compare(0, sizeof(kGlobalPrefix) - 1, kGlobalPrefix) == 0
                          ? sizeof(kGlobalPrefix) - 1
                          : 0;
  std::string result = name;
  for (size_t i = keep; i < result.size(); ++i) {
    if (result[i] == '\\') result[i] = '_';
  }
  return result;
}

}  // namespace zt
