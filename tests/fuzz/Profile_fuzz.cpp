// Task and settings files as INI text: every section and key read back, and
// a write into the file that must read back as written while leaving the
// other sections' values as they were.
#include <cstdlib>
#include <string>

#include "platform/os/files/Profile.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace zt::os;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 262144) return 0;  // long lines: run with a -max_len of that size
  const std::string path = zt::fuzz::writeScratch("task.ini", data, size);
  const auto sections = getProfileSectionNames(path);
  for (const std::string& section : sections) {
    for (const auto& [key, value] : getProfileSection(path, section)) {
      (void)getProfileString(path, section, key, "def");
      (void)getProfileInt(path, section, key, -1);
      char small[8];
      (void)getProfileString(path, section, key, "", small, sizeof small);
    }
    (void)getProfileKeys(path, section, 17);
  }
  // The last section's first key: a key that the write below must not touch
  // unless it is the one written.
  std::string otherSection, otherKey, otherValue;
  if (!sections.empty()) {
    otherSection = sections.back();
    const auto keys = getProfileKeys(path, otherSection);
    if (!keys.empty()) {
      otherKey = keys.front();
      otherValue = getProfileString(path, otherSection, otherKey, "\x01missing");
    }
  }
  const std::string section = sections.empty() ? "fuzz" : sections.front();
  if (writeProfileString(path, section, "zt_fuzz_key", "written value")) {
    if (getProfileString(path, section, "zt_fuzz_key", "") != "written value") abort();
    if (!otherKey.empty() &&
        getProfileString(path, otherSection, otherKey, "\x01missing") != otherValue) {
      abort();
    }
  }
  return 0;
}
