/*
 * Backs the sound plug-in's settings dialog: SettingsModel reads and writes the sound file through
 * readWavSettings and writeWavSettings, and browseStart picks the chooser's first folder. play
 * sounds the typed path on the model's own player, and accept refuses through the port any path
 * that isSoundFileChoice rejects, before anything is saved.
 */
#include "plugins/ztopAutoWav/WavDlg.h"

#include <utility>

#include "platform/la/Localisation.h"
#include "platform/os/files/Files.h"
#include "platform/os/processes/Environment.h"
#include "plugins/dialogframe/DialogHelpers.h"
#include "ztLib/FileState.h"

namespace zt {

namespace {

// Where desktops keep their own sounds.
constexpr char kSystemSounds[] = "/usr/share/sounds";

}  // namespace

bool isSoundFileChoice(const std::string& path) {
  return !path.empty() && os::pathExists(path) && !os::isDirectory(path);
}

CWavDlg::CWavDlg(DialogSettings section, DialogPort& port, std::string device)
    : SettingsModel(std::move(section), port, &readWavSettings, &writeWavSettings),
      player_(std::move(device)) {}

std::string CWavDlg::browseStart(const std::string& musicFolder) const {
  const std::string& soundFile = settings.soundFile;
  // A set path wins even when it no longer exists, so the chooser opens where the user last
  // pointed.
  if (!soundFile.empty()) return soundFile;
  if (!musicFolder.empty() && directoryExists(musicFolder)) return musicFolder;
  if (directoryExists(kSystemSounds)) return kSystemSounds;
  std::string home;
  os::getEnvironmentVariable("HOME", home);
  return home;
}

void CWavDlg::play() {
  std::string error;
  // Silence is all a failed start gives, as the desktop's own player does.
  player_.play(settings.soundFile, error);
}

bool CWavDlg::accept() {
  if (!isSoundFileChoice(settings.soundFile)) {
    port_.showMessage(LaGetStr("Invalid sound file"), "", ui::MessageIcon::Warning);
    return false;
  }
  return save();
}

}  // namespace zt
