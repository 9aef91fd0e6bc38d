#pragma once

#include <string>
#include <vector>

#include "plugins/dialogframe/DialogPort.h"
#include "plugins/dialogframe/SettingsModel.h"
#include "plugins/frame/SettingsSection.h"
#include "plugins/ztopAutoThumb/ThumbSettings.h"

namespace zt {

// The model of dialog 5000 "Automatically create thumbnails": the plug-in's
// settings the controls edit (kept within the controls' ranges), the
// enabling rules, the quality and processor texts; OK writes the section and
// tells the host not to watch the target. Owned by the view (or a test);
// dialog thread only.
class CThumbDlg : public SettingsModel<ThumbSettings> {
 public:
  static constexpr int kDialogId = 5000;

  CThumbDlg(DialogSettings section, DialogPort& port);

  // "JPG", "GIF", "PNG", "BMP" and the localised "original".
  static std::vector<std::string> outFormats();
  // The values of the format list (5021).
  const std::vector<std::string> formats = outFormats();
  // The entry of the format list chosen; -1 for none.
  int outFormatIndex() const;

  bool degreesEnabled() const { return settings.rotateAlways; }
  bool qualityEnabled() const { return settings.qualityReduce; }
  bool resizePercEnabled() const { return settings.fixedResize; }
  bool boxEnabled() const { return settings.boundingBox; }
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
};

}  // namespace zt
