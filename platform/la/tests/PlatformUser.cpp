// A module that links the platform libraries, as a plug-in does, and fills their
// process-wide caches: a translation checked against its English text and an
// entry of the named-object table. For the tests of what an unload leaves behind.
#include <locale.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/la/Localisation.h"
#include "platform/os/ipc/NamedObjects.h"
#include "platform/os/processes/Executable.h"
#include "tests/support/seams/TestExecutable.h"

// 1 when the text came back translated under `locale` and the event was made.
extern "C" __attribute__((visibility("default"))) int usePlatform(const char* install,
                                                                  const char* locale,
                                                                  const char* eventName) {
  zt::os::setExecutablePathForTesting(std::string(install) + "/ztrun");
  locale_t german = newlocale(LC_ALL_MASK, locale, static_cast<locale_t>(0));
  if (german == static_cast<locale_t>(0)) return 0;
  const locale_t previous = uselocale(german);
  const char* english = "File %s copied to %s";
  const bool translated = std::strcmp(LaGetStr(english), english) != 0;
  uselocale(previous);
  freelocale(german);
  const std::unique_ptr<zt::os::Event> event =
      zt::os::Event::create(eventName, true, false, nullptr);
  return translated && event ? 1 : 0;
}
