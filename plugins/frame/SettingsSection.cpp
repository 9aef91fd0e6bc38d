/*
 * Reads and writes one plug-in's settings in a task file, either directly through the profile
 * functions or, for sections held in memory, through a shared HeldSections object. Each SettingKey
 * accessor first works out the section (the plug-in's section plus the key's suffix) and the
 * default (the dialog's default only in kDialog mode). It then goes through read or writeIn, which
 * check on every call whether that section is held. holdSection creates the HeldSections object on
 * first use, and copies taken afterwards and runTimeView share it, so all of them see uncommitted
 * edits until commitHeld writes the changed sections.
 */
#include "plugins/frame/SettingsSection.h"

#include <cstdlib>
#include <utility>

#include "platform/os/files/Profile.h"
#include "ztLib/Text.h"

namespace zt {

SettingsSection::SettingsSection(std::string file, std::string section, SettingDefaults defaults)
    : file_(std::move(file)), section_(std::move(section)), defaults_(defaults) {}

std::string SettingsSection::sectionOf(const SettingKey& key) const {
  return section_ + (key.suffix ? key.suffix : "");
}

const char* SettingsSection::defaultOf(const SettingKey& key) const {
  // The dialog default is used only in kDialog mode and only when the key names one; otherwise the
  // run-time default applies, and a null default becomes "".
  if (defaults_ == SettingDefaults::kDialog && key.dialogDef) return key.dialogDef;
  return key.def ? key.def : "";
}

std::string SettingsSection::read(const std::string& section, const std::string& key,
                                  const std::string& def) const {
  // A section that is not held goes to the file's reader. A held section without the key returns
  // `def` with its trailing blanks cut, matching what the file's reader returns: "abc  " gives
  // "abc", and "   " gives "" because find_last_not_of finds nothing.
  if (!held_ || !held_->holds(section)) return os::getProfileString(file_, section, key, def);
  if (std::optional<std::string> v = held_->value(section, key)) return *v;
  const size_t end = def.find_last_not_of(' ');
  return end == std::string::npos ? "" : def.substr(0, end + 1);
}

int32_t SettingsSection::readNumber(const std::string& section, const std::string& key,
                                    int32_t def) const {
  // The value is read as text with an empty default, so held and file sections share one path;
  // profileIntOf makes the number from it, given `def`.
  return os::profileIntOf(read(section, key, ""), def);
}

bool SettingsSection::writeIn(const std::string& section, const std::string& key,
                              const std::string& value) const {
  // A write to a held section cannot fail here; the file is only touched by commitHeld.
  if (!held_ || !held_->holds(section)) return os::writeProfileString(file_, section, key, value);
  held_->write(section, key, value);
  return true;
}

std::string SettingsSection::text(const SettingKey& key, size_t maxChars) const {
  return cutToBytes(read(sectionOf(key), key.key, defaultOf(key)), maxChars);
}

int32_t SettingsSection::number(const SettingKey& key) const {
  // The default text is parsed in base 10, so "2" becomes 2, and "" or non-digits become 0.
  const int32_t def = static_cast<int32_t>(std::strtol(defaultOf(key), nullptr, 10));
  return readNumber(sectionOf(key), key.key, def);
}

// Only exactly 1 counts as set; a stored "2" reads as false.
bool SettingsSection::flag(const SettingKey& key) const { return number(key) == 1; }

bool SettingsSection::write(const SettingKey& key, const std::string& value) const {
  return writeIn(sectionOf(key), key.key, value);
}

bool SettingsSection::writeNumber(const SettingKey& key, int32_t value) const {
  return write(key, formatText("%i", value));
}

bool SettingsSection::writeFlag(const SettingKey& key, bool value) const {
  return write(key, value ? "1" : "0");
}

std::string SettingsSection::text(const std::string& key, const std::string& def,
                                  size_t maxChars) const {
  // An empty suffix means the plug-in's own section. With no dialog default, `def` applies in both
  // modes. The c_str pointers stay valid because the strings outlive the call.
  return text(SettingKey{"", key.c_str(), def.c_str()}, maxChars);
}

int32_t SettingsSection::number(const std::string& key, int32_t def) const {
  // Skips SettingKey defaults entirely: `def` is the fallback whatever the mode.
  return readNumber(section_, key, def);
}

bool SettingsSection::flag(const std::string& key, bool def) const {
  // The bool default goes in as 1 or 0, so a missing key gives back `def`.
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

bool SettingsSection::removeSection(const char* suffix) const {
  const std::string section = section_ + (suffix ? suffix : "");
  if (!held_ || !held_->holds(section)) return os::deleteProfileSection(file_, section);
  held_->remove(section);
  return true;
}

void SettingsSection::holdSection(const char* suffix) {
  // Created lazily on the first hold and shared by pointer, so copies taken from now on see the
  // same held sections.
  if (!held_) held_ = std::make_shared<HeldSections>(file_);
  held_->hold(section_ + (suffix ? suffix : ""));
}

// With nothing held, there is nothing to write, and the result is true.
bool SettingsSection::commitHeld() const { return !held_ || held_->commit(); }

SettingsSection SettingsSection::runTimeView() const {
  SettingsSection view(file_, section_, SettingDefaults::kRunTime);
  // Shares held_, so run-time code reads the dialog's uncommitted edits, but with run-time
  // defaults.
  view.held_ = held_;
  return view;
}

void HeldSections::hold(const std::string& section) {
  // Keyed by lower-case name; holding an already held section again keeps its in-memory edits
  // instead of rereading the file.
  const std::string name = toLowerAscii(section);
  if (held_.count(name)) return;
  Held& h = held_[name];
  h.name = section;
  // Entries are read once, in file order; `name` keeps the caller's spelling for the writes made
  // at commit.
  h.entries = os::getProfileSection(file_, section);
}

bool HeldSections::holds(const std::string& section) const {
  return held_.count(toLowerAscii(section)) != 0;
}

std::optional<std::string> HeldSections::value(const std::string& section,
                                               const std::string& key) const {
  const auto it = held_.find(toLowerAscii(section));
  if (it == held_.end()) return std::nullopt;
  for (const auto& [name, value] : it->second.entries) {
    // Key names compare without case and without surrounding blanks; the first match wins, so a
    // later duplicate key is never read.
    if (equalsNoCase(trim(name), trim(key))) return value;
  }
  return std::nullopt;
}

void HeldSections::write(const std::string& section, const std::string& key,
                         const std::string& value) {
  Held& h = held_[toLowerAscii(section)];
  // Held as the file would give it back once written there.
  const std::string stored = os::profileReadBack(value);
  for (auto& [name, old] : h.entries) {
    if (equalsNoCase(trim(name), trim(key))) {
      // Writing back the same value, in either its raw or its read-back form, leaves `changed`
      // alone, so commit skips the section.
      if (old == value || old == stored) return;
      old = stored;
      h.changed = true;
      return;
    }
  }
  // An unknown key is appended with its trimmed name.
  h.entries.emplace_back(trim(key), stored);
  h.changed = true;
}

void HeldSections::remove(const std::string& section) {
  Held& h = held_[toLowerAscii(section)];
  // Clearing the entries makes value() find nothing; later writes refill them, and commit then
  // deletes the file's copies before writing the new ones.
  h.changed = h.removed = true;
  h.entries.clear();
}

bool HeldSections::commit() {
  for (auto& [lower, h] : held_) {
    if (!h.changed) continue;
    // The delete comes before the write, so a removed and refilled section ends up as a single
    // copy. Commit stops at the first failure: sections already written have their flags cleared,
    // and the rest keep theirs for the next commit.
    if (h.removed && !os::deleteProfileSection(file_, h.name)) return false;
    if (!h.entries.empty() && !os::writeProfileSection(file_, h.name, h.entries)) return false;
    h.changed = h.removed = false;
  }
  return true;
}

}  // namespace zt
