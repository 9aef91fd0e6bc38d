#pragma once

#include <string>

#include "platform/sound/SoundPlayer.h"
#include "plugins/dialogframe/DialogPort.h"
#include "plugins/dialogframe/SettingsModel.h"
#include "plugins/frame/SettingsSection.h"
#include "plugins/ztopAutoWav/WavSettings.h"

namespace zt {

// The model of the sound plug-in's dialog: the settings (the sound file),
// where its file chooser starts, Play, and Next, which accepts only an
// existing file and writes it. Owned by the view (or a test); dialog thread
// only.
class CWavDlg : public SettingsModel<WavSettings> {
 public:
  static constexpr int kDialogId = 14000;

  CWavDlg(DialogSettings section, DialogPort& port, std::string device);

  // Where the file chooser opens: at the file, else in the user's music
  // folder `musicFolder`, else in the system's sounds, else at home.
  std::string browseStart(const std::string& musicFolder) const;
  // Plays the file as typed; the sound goes on after the call returns.
  void play();
  // Next: true when the file exists and was written; the dialog closes.
  bool accept();

 private:
  sound::SoundPlayer player_;
};

// Whether `path` names an existing file that is not a folder.
bool isSoundFileChoice(const std::string& path);

}  // namespace zt
