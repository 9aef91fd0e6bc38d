#pragma once

#include <utility>

#include "plugins/dialogframe/DialogHelpers.h"
#include "plugins/dialogframe/DialogPort.h"
#include "plugins/frame/SettingsSection.h"

namespace zt {

// The settings a dialog model edits: the plug-in's own settings struct, read
// from the section by the plug-in's read function and saved by its write
// function, the pair its instance loads with, so that the dialog stores
// exactly what the instance reads. The view binds its controls to the fields
// of `settings`; nothing is copied in or out. Base of the dialog models;
// dialog thread only.
template <class Settings>
class SettingsModel {
 public:
  using Read = Settings (*)(const SettingsSection&);
  // False with the last error set.
  using Write = bool (*)(const SettingsSection&, const Settings&);

  SettingsModel(SettingsSection section, DialogPort& port, Read read, Write write)
      : settings(read(section)), section_(std::move(section)), port_(port), write_(write) {}
  // The views and number texts refer to the fields.
  SettingsModel(const SettingsModel&) = delete;
  SettingsModel& operator=(const SettingsModel&) = delete;

  Settings settings;

  const SettingsSection& section() const { return section_; }

 protected:
  ~SettingsModel() = default;

  // OK's last step: writes the settings, then the sections a sub-dialog
  // left held (SettingsSection::holdSection); a failure is shown with the
  // system's error text, and the result is false (the dialog stays open).
  bool save() { return save(settings); }
  // The same for what OK makes of the settings, where rules of its own keep
  // stored values that the controls changed.
  bool save(const Settings& stored) {
    if (write_(section_, stored) && section_.commitHeld()) return true;
    port_.showMessage(oneLineSystemErrorText(), "", ui::MessageIcon::Error);
    return false;
  }

  SettingsSection section_;
  DialogPort& port_;

 private:
  Write write_;
};

}  // namespace zt
