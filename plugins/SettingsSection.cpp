/*
 * Reads and writes one plug-in's keys in a section of a profile file. A SettingKey lookup resolves
 * its section as the base name plus the key's suffix, and its default according to the defaults
 * mode. The string-keyed text and write overloads wrap the key into a SettingKey with an empty
 * suffix. The string-keyed number and flag go straight to the base section with a numeric default.
 */
#include "plugins/SettingsSection.h"

#include <cstdlib>
#include <utility>

#include "platform/os/Profile.h"
#include "ztLib/Text.h"

namespace zt {

SettingsSection::SettingsSection(std::string file, std::string section, SettingDefaults defaults)
    : file_(std::move(file)), section_(std::move(section)), defaults_(defaults) {}

std::string SettingsSection::sectionOf(const SettingKey& key) const {
  return section_ + (key.suffix ? key.suffix : "");
}

const char* SettingsSection::defaultOf(const SettingKey& key) const {
  // In dialog mode a key's dialogDef wins when set. Otherwise def applies, or "" when that is
  // null.
  if (defaults_ == SettingDefaults::kDialog && key.dialogDef) return key.dialogDef;
  return key.def ? key.def : "";
}

std::string SettingsSection::text(const SettingKey& key, size_t maxChars) const {
  return cutToBytes(os::getProfileString(file_, sectionOf(key), key.key, defaultOf(key)), maxChars);
}

int32_t SettingsSection::number(const SettingKey& key) const {
  // The default text is parsed in base 10: "12" gives 12, and text without leading digits gives 0.
  const int32_t def = static_cast<int32_t>(std::strtol(defaultOf(key), nullptr, 10));
  return os::getProfileInt(file_, sectionOf(key), key.key, def);
}

// Only exactly 1 is true; 2 or -1 read as false.
bool SettingsSection::flag(const SettingKey& key) const { return number(key) == 1; }

bool SettingsSection::write(const SettingKey& key, const std::string& value) const {
  return os::writeProfileString(file_, sectionOf(key), key.key, value);
}

bool SettingsSection::writeNumber(const SettingKey& key, int32_t value) const {
  return write(key, formatText("%i", value));
}

bool SettingsSection::writeFlag(const SettingKey& key, bool value) const {
  return write(key, value ? "1" : "0");
}

std::string SettingsSection::text(const std::string& key, const std::string& def,
                                  size_t maxChars) const {
  // The empty suffix keeps the lookup in the base section.
  return text(SettingKey{"", key.c_str(), def.c_str()}, maxChars);
}

int32_t SettingsSection::number(const std::string& key, int32_t def) const {
  return os::getProfileInt(file_, section_, key, def);
}

bool SettingsSection::flag(const std::string& key, bool def) const {
  // The default maps to 1 or 0, so the same only-1-is-true rule applies.
  return number(key, def ? 1 : 0) == 1;
}

bool SettingsSection::writeText(const std::string& key, const std::string& value) const {
  return write(SettingKey{"", key.c_str(), ""}, value);
}

bool SettingsSection::writeNumber(const std::string& key, int32_t value) const {
  return writeNumber(SettingKey{"", key.c_str(), ""}, value);
}

bool SettingsSection::writeFlag(const std::string& key, bool value) const {
  return writeFlag(SettingKey{"", key.c_str(), ""}, value);
}

}  // namespace zt
