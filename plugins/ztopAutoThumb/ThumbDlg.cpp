#include "plugins/ztopAutoThumb/ThumbDlg.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "platform/la/Localisation.h"
#include "plugins/DialogHelpers.h"
#include "plugins/DoNotWatch.h"
#include "plugins/ztopAutoThumb/ThumbSettings.h"
#include "ztLib/FileState.h"
#include "ztLib/Text.h"

namespace zt {

CThumbDlg::CThumbDlg(DialogSettings settings, DialogPort& port)
    : settings_(std::move(settings)), port_(port) {
  const ThumbSettings s = readThumbSettings(settings_);
  targetDir = s.targetDir;
  subdirectories = s.subdirectories;
  exifRotate = s.exifRotate;
  rotateAlways = s.rotateAlways;
  degrees = std::clamp(s.degrees, 1, 360);
  fixedResize = s.fixedResize;
  resizePerc = std::clamp(s.resizePerc, 1, 99);
  boundingBox = s.boundingBox;
  bbWidth = std::to_string(s.bbWidth);
  bbHeight = std::to_string(s.bbHeight);
  qualityReduce = s.qualityReduce;
  quality = std::clamp(s.qualityPerc, 1, 100);
  // A stored 0 shows as 10 and a stored 1 as 100.
  cpu = std::clamp(cpuShare(s.useAllCpu), 10, 100);
  watermark = s.watermark;
  prefix = s.thumbPrefix;
  suffix = s.thumbSuffix;
  overwrite = s.overwrite;
  const std::vector<std::string> formats = outFormats();
  for (size_t i = 0; i < formats.size(); ++i) {
    if (formats[i].starts_with(s.outFormat)) {
      outFormat = static_cast<int>(i);
      break;
    }
  }
}

std::vector<std::string> CThumbDlg::outFormats() {
  return {"JPG", "GIF", "PNG", "BMP", LaGetStr("original")};
}

bool CThumbDlg::okEnabled() const { return !targetDir.empty() && directoryExists(targetDir); }

void CThumbDlg::fixedResizeClicked() {
  if (fixedResize && boundingBox) boundingBox = false;
}

void CThumbDlg::boundingBoxClicked() {
  if (fixedResize && boundingBox) fixedResize = false;
}

std::string CThumbDlg::qualityText(int value) const {
  if (!qualityReduce) return LaGetStr("No quality reduction");
  const char* words = value < 20    ? "Very low quality and very small size on disk"
                      : value < 40  ? "Low quality and small size on disk"
                      : value >= 70 ? "High quality and big size on disk"
                                    : "Medium quality and medium size on disk";
  return formatText("%i%% - ", value) + LaGetStr(words);
}

std::string CThumbDlg::cpuText(int value) {
  if (value <= 30) return LaGetStr("Low CPU usage, thumbnails are created slow");
  if (value < 70) return LaGetStr("Medium CPU usage, you can do other things");
  return LaGetStr("High CPU usage, not much other work can be done");
}

bool CThumbDlg::browse() {
  std::string chosen;
  if (!port_.browseForFolder(LaGetStr("Directory for thumbnails"), targetDir, chosen)) {
    return false;
  }
  targetDir = chosen;
  return true;
}

void CThumbDlg::help() { port_.openHelp("ztopAutoThumb.html", HelpFailure::PathAsCaption); }

bool CThumbDlg::accept() {
  if (!okEnabled()) return false;
  using namespace thumbkeys;
  const SettingsSection& s = settings_;
  const std::vector<std::string> formats = outFormats();
  const std::string format =
      outFormat >= 0 && outFormat < static_cast<int>(formats.size()) ? formats[outFormat] : "JPG";
  // The order the section has always been written in.
  const bool ok =
      s.writeFlag(kOverwrite, overwrite) && s.writeFlag(kSubdirectories, subdirectories) &&
      s.writeFlag(kExifRotate, exifRotate) && s.writeFlag(kQualityReduce, qualityReduce) &&
      s.writeFlag(kBoundingBox, boundingBox) && s.writeFlag(kFixedResize, fixedResize) &&
      s.writeFlag(kRotateAlways, rotateAlways) && s.write(kTargetDir, targetDir) &&
      s.write(kWatermark, watermark) && s.write(kThumbPrefix, prefix) &&
      s.write(kThumbSuffix, suffix) && s.write(kOutFormat, format) &&
      s.writeNumber(kQualityPerc, quality) && s.writeNumber(kDegrees, degrees) &&
      s.writeNumber(kBbWidth, std::atoi(bbWidth.c_str())) &&
      s.writeNumber(kBbHeight, std::atoi(bbHeight.c_str())) &&
      s.writeNumber(kResizePerc, resizePerc) && s.writeNumber(kUseAllCpu, cpu);
  if (!ok) {
    port_.showMessage(oneLineSystemErrorText(), "", ui::MessageIcon::Error);
    return false;
  }
  // The host must not watch what this task writes.
  // The text is also the key of its translations, misspelling and all.
  tellHostNotToWatch(targetDir, subdirectories,
                     LaGetStr("You can not monitor the directory that is the target of "
                              "\"Automatically Create Thumnails\""),
                     SubfolderNote::kOnlyOne);
  return true;
}

}  // namespace zt
