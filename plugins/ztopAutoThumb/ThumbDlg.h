#pragma once

#include <string>
#include <vector>

#include "plugins/DialogPort.h"
#include "plugins/SettingsSection.h"

namespace zt {

// The model of dialog 5000 "Automatically create thumbnails": the settings
// as the controls show them, the enabling rules, the quality and processor
// texts; OK writes the section and tells the host not to watch the target.
// Owned by the view (or a test); dialog thread only.
class CThumbDlg {
 public:
  static constexpr int kDialogId = 5000;

  CThumbDlg(DialogSettings settings, DialogPort& port);

  std::string targetDir;
  bool subdirectories = true;
  bool exifRotate = true;
  bool rotateAlways = false;
  int degrees = 270;  // spin 1 to 360
  bool fixedResize = false;
  int resizePerc = 50;  // spin 1 to 99
  bool boundingBox = true;
  std::string bbWidth;
  std::string bbHeight;
  bool qualityReduce = true;
  int quality = 50;  // slider 1 to 100
  int cpu = 10;      // slider 10 to 100
  std::string watermark;
  std::string prefix;
  std::string suffix;
  int outFormat = 0;  // index into outFormats()
  bool overwrite = true;

  // "JPG", "GIF", "PNG", "BMP" and the localised "original".
  static std::vector<std::string> outFormats();

  bool degreesEnabled() const { return rotateAlways; }
  bool qualityEnabled() const { return qualityReduce; }
  bool resizePercEnabled() const { return fixedResize; }
  bool boxEnabled() const { return boundingBox; }
  // Only with an existing target folder.
  bool okEnabled() const;

  // The two exclude each other: the one just checked wins.
  void fixedResizeClicked();
  void boundingBoxClicked();

  // Text 5016 for the quality `value` (the slider's, while dragged).
  std::string qualityText(int value) const;
  // Text 5022 for the processor share `value`.
  static std::string cpuText(int value);

  // The folder chooser; true when the target changed.
  bool browse();
  void help();
  // OK: false while it is not enabled.
  bool accept();

 private:
  DialogSettings settings_;
  DialogPort& port_;
};

}  // namespace zt
