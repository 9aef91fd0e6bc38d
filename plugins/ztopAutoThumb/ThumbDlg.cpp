/*
 * Builds the dialog model for the thumbnail settings on the SettingsModel base, which reads and
 * writes the section through the two thumbnail functions. The constructor forces each stored value
 * into its control's range and turns the stored format into an entry of the format list. The
 * enabling queries and texts only read the settings. The two click handlers keep fixed resize and
 * bounding box exclusive. accept() saves and then tells the host not to watch the target folder.
 */
#include "plugins/ztopAutoThumb/ThumbDlg.h"

#include <algorithm>
#include <utility>

#include "platform/la/Localisation.h"
#include "plugins/dialogframe/DialogHelpers.h"
#include "plugins/dialogframe/DoNotWatch.h"
#include "ztLib/FileState.h"
#include "ztLib/Text.h"

namespace zt {

CThumbDlg::CThumbDlg(DialogSettings section, DialogPort& port)
    : SettingsModel(std::move(section), port, &readThumbSettings, &writeThumbSettings) {
  ThumbSettings& s = settings;
  // Out-of-range values are pulled to the nearest bound, e.g. 0 degrees becomes 1 and 400 becomes
  // 360.
  s.degrees = std::clamp(s.degrees, 1, 360);
  s.resizePerc = std::clamp(s.resizePerc, 1, 99);
  s.qualityPerc = std::clamp(s.qualityPerc, 1, 100);
  // A stored 0 shows (and is written back) as 10 and a stored 1 as 100.
  s.useAllCpu = std::clamp(cpuShare(s.useAllCpu), 10, 100);
  // The first format that begins with the stored text; JPG when none does.
  const auto format = std::find_if(formats.begin(), formats.end(), [&s](const std::string& f) {
    // A prefix match, so a stored "PN" picks "PNG".
    return f.starts_with(s.outFormat);
  });
  s.outFormat = format == formats.end() ? formats.front() : *format;
}

std::vector<std::string> CThumbDlg::outFormats() {
  // The last entry is localised, so its stored text follows the language in use.
  return {"JPG", "GIF", "PNG", "BMP", LaGetStr("original")};
}

int CThumbDlg::outFormatIndex() const {
  const auto it = std::find(formats.begin(), formats.end(), settings.outFormat);
  // Since the constructor always picks a list entry, -1 appears only if the format is changed
  // afterwards.
  return it == formats.end() ? -1 : static_cast<int>(it - formats.begin());
}

bool CThumbDlg::okEnabled() const {
  // The empty check runs first, so the existence test never sees an empty path.
  return !settings.targetDir.empty() && directoryExists(settings.targetDir);
}

void CThumbDlg::fixedResizeClicked() {
  if (settings.fixedResize && settings.boundingBox) settings.boundingBox = false;
}

void CThumbDlg::boundingBoxClicked() {
  if (settings.fixedResize && settings.boundingBox) settings.fixedResize = false;
}

std::string CThumbDlg::qualityText(int value) const {
  if (!settings.qualityReduce) return LaGetStr("No quality reduction");
  // Bands: below 20 very low, 20 to 39 low, 40 to 69 medium, 70 and up high.
  const char* words = value < 20    ? "Very low quality and very small size on disk"
                      : value < 40  ? "Low quality and small size on disk"
                      : value >= 70 ? "High quality and big size on disk"
                                    : "Medium quality and medium size on disk";
  // E.g. 55 gives "55% - " and the localised medium text.
  return formatText("%i%% - ", value) + LaGetStr(words);
}

std::string CThumbDlg::cpuText(int value) {
  // Bands: up to 30 low, 31 to 69 medium, 70 and up high.
  if (value <= 30) return LaGetStr("Low CPU usage, thumbnails are created slow");
  if (value < 70) return LaGetStr("Medium CPU usage, you can do other things");
  return LaGetStr("High CPU usage, not much other work can be done");
}

bool CThumbDlg::browse() {
  std::string chosen;
  // The current target is the chooser's starting folder; when the chooser is cancelled, the target
  // is left unchanged.
  if (!port_.browseForFolder(LaGetStr("Directory for thumbnails"), settings.targetDir, chosen)) {
    return false;
  }
  settings.targetDir = chosen;
  return true;
}

void CThumbDlg::help() { port_.openHelp("ztopAutoThumb.html", HelpFailure::PathAsCaption); }

bool CThumbDlg::accept() {
  // save() runs only when OK is enabled, and the host is told only after a successful save.
  if (!okEnabled() || !save()) return false;
  // The host must not watch what this task writes. The text is also the key
  // of its translations, misspelling and all.
  tellHostNotToWatch(settings.targetDir, settings.subdirectories,
                     LaGetStr("You can not monitor the directory that is the target of "
                              "\"Automatically Create Thumnails\""),
                     SubfolderNote::kOnlyOne);
  return true;
}

}  // namespace zt
