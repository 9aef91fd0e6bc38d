#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/os/files/Profile.h"

namespace zt {

// One key of a plug-in's settings, as the plug-in's table of keys lists it:
// the section it lives in (the plug-in's section followed by `suffix`; "" for
// that section itself), its name, its default at run time and, where the
// settings dialog offers another, the dialog's default (null: the same).
// Defaults are written as the file would hold them ("2", "1", "").
struct SettingKey {
  const char* suffix;
  const char* key;
  const char* def;
  const char* dialogDef = nullptr;
};

// Which default of a SettingKey applies.
enum class SettingDefaults { kRunTime, kDialog };

// Sections of a task file held in memory: read from the file when they are
// first held, then read and written here until commit() writes those that
// changed. A sub-dialog's OK (the zip password, the FTP proxy) goes here, so
// that a Cancel of the main dialog leaves the file as it was. Section and key
// names compare without case. Dialog thread only.
class HeldSections {
 public:
  explicit HeldSections(std::string file) : file_(std::move(file)) {}

  void hold(const std::string& section);
  bool holds(const std::string& section) const;
  // The value of the first `key` of a held section; none when it has no such
  // key (or was removed).
  std::optional<std::string> value(const std::string& section, const std::string& key) const;
  void write(const std::string& section, const std::string& key, const std::string& value);
  // The section goes, with every duplicate of it in the file.
  void remove(const std::string& section);
  // Writes each changed section whole (a removed one is deleted); false with
  // the last error set at the first that fails.
  bool commit();

 private:
  struct Held {
    std::string name;  // as first held
    bool changed = false;
    bool removed = false;  // the file's copies are deleted first
    os::ProfileEntries entries;
  };
  std::string file_;
  std::map<std::string, Held> held_;  // by lower-case name
};

// The settings of a plug-in in one section of a task configuration file, as
// both its run-time loader and its dialog models read and write them: flags
// count as set only when the value is 1 and are written "1" or "0", numbers
// are written "%i". Writes return false with the last error set. Plain value,
// any thread.
class SettingsSection {
 public:
  SettingsSection(std::string file, std::string section,
                  SettingDefaults defaults = SettingDefaults::kRunTime);

  const std::string& file() const { return file_; }
  const std::string& section() const { return section_; }
  SettingDefaults defaults() const { return defaults_; }

  // At most `maxChars` bytes of the value (never cutting a UTF-8 sequence).
  std::string text(const SettingKey& key, size_t maxChars = 4095) const;
  int32_t number(const SettingKey& key) const;
  bool flag(const SettingKey& key) const;
  bool write(const SettingKey& key, const std::string& value) const;
  bool writeNumber(const SettingKey& key, int32_t value) const;
  bool writeFlag(const SettingKey& key, bool value) const;

  // The same for a key of the section itself with the default given here.
  std::string text(const std::string& key, const std::string& def, size_t maxChars = 4095) const;
  int32_t number(const std::string& key, int32_t def) const;
  bool flag(const std::string& key, bool def) const;
  bool writeText(const std::string& key, const std::string& value) const;
  bool writeNumber(const std::string& key, int32_t value) const;
  bool writeFlag(const std::string& key, bool value) const;

  // Deletes the section followed by `suffix`, with every duplicate of it.
  bool removeSection(const char* suffix) const;

  // From now on the section followed by `suffix` is held in memory (see
  // HeldSections), for this object and every copy made of it later, until
  // commitHeld() writes it.
  void holdSection(const char* suffix);
  bool commitHeld() const;
  // This section read with the run-time defaults, held sections included.
  SettingsSection runTimeView() const;

 private:
  std::string sectionOf(const SettingKey& key) const;
  const char* defaultOf(const SettingKey& key) const;
  // The value of `key` in `section`, held or from the file; `def` (without
  // trailing blanks, as the file's reader gives it) when missing.
  std::string read(const std::string& section, const std::string& key,
                   const std::string& def) const;
  int32_t readNumber(const std::string& section, const std::string& key, int32_t def) const;
  bool writeIn(const std::string& section, const std::string& key, const std::string& value) const;

  std::string file_;
  std::string section_;
  SettingDefaults defaults_;
  std::shared_ptr<HeldSections> held_;
};

// A section as a settings dialog reads it: keys take the dialog's defaults.
class DialogSettings : public SettingsSection {
 public:
  DialogSettings(std::string file, std::string section)
      : SettingsSection(std::move(file), std::move(section), SettingDefaults::kDialog) {}
};

}  // namespace zt
