/*
 * Reads and writes the thumbnail plug-in's settings section, and maps its stored processor setting
 * to a share. readThumbSettings fills a ThumbSettings one key at a time, capping every text key at
 * kMaxTextChars. writeThumbSettings writes all keys back in a fixed order and stops at the first
 * write that fails. cpuShare is applied where the setting is used, not when it is read.
 */
#include "plugins/ztopAutoThumb/ThumbSettings.h"

namespace zt {
namespace {

// The longest value each text key is read with.
constexpr size_t kMaxTextChars = 16383;

}  // namespace

// Only 0 and 1 are remapped; any other value is itself the share. For example, 50 stays 50, so
// CpuThrottle pauses on every 50th progress tick, while 100 means no pauses.
int cpuShare(int stored) {
  if (stored == 0) return 10;
  if (stored == 1) return 100;
  return stored;
}

ThumbSettings readThumbSettings(const SettingsSection& section) {
  using namespace thumbkeys;
  ThumbSettings s;
  s.targetDir = section.text(kTargetDir, kMaxTextChars);
  s.subdirectories = section.flag(kSubdirectories);
  s.overwrite = section.flag(kOverwrite);
  s.outFormat = section.text(kOutFormat, kMaxTextChars);
  s.exifRotate = section.flag(kExifRotate);
  s.rotateAlways = section.flag(kRotateAlways);
  s.degrees = section.number(kDegrees);
  s.fixedResize = section.flag(kFixedResize);
  s.resizePerc = section.number(kResizePerc);
  s.boundingBox = section.flag(kBoundingBox);
  s.bbWidth = section.number(kBbWidth);
  s.bbHeight = section.number(kBbHeight);
  s.qualityReduce = section.flag(kQualityReduce);
  s.qualityPerc = section.number(kQualityPerc);
  // Kept exactly as stored; cpuShare turns it into a share only where it is used.
  s.useAllCpu = section.number(kUseAllCpu);
  s.watermark = section.text(kWatermark, kMaxTextChars);
  s.thumbPrefix = section.text(kThumbPrefix, kMaxTextChars);
  s.thumbSuffix = section.text(kThumbSuffix, kMaxTextChars);
  return s;
}

bool writeThumbSettings(const SettingsSection& section, const ThumbSettings& s) {
  using namespace thumbkeys;
  // The && chain short-circuits, so a failed write leaves every later key unwritten and returns
  // false at once.
  return section.writeFlag(kOverwrite, s.overwrite) &&
         section.writeFlag(kSubdirectories, s.subdirectories) &&
         section.writeFlag(kExifRotate, s.exifRotate) &&
         section.writeFlag(kQualityReduce, s.qualityReduce) &&
         section.writeFlag(kBoundingBox, s.boundingBox) &&
         section.writeFlag(kFixedResize, s.fixedResize) &&
         section.writeFlag(kRotateAlways, s.rotateAlways) &&
         section.write(kTargetDir, s.targetDir) && section.write(kWatermark, s.watermark) &&
         section.write(kThumbPrefix, s.thumbPrefix) && section.write(kThumbSuffix, s.thumbSuffix) &&
         section.write(kOutFormat, s.outFormat) &&
         section.writeNumber(kQualityPerc, s.qualityPerc) &&
         section.writeNumber(kDegrees, s.degrees) && section.writeNumber(kBbWidth, s.bbWidth) &&
         section.writeNumber(kBbHeight, s.bbHeight) &&
         section.writeNumber(kResizePerc, s.resizePerc) &&
         section.writeNumber(kUseAllCpu, s.useAllCpu);
}

}  // namespace zt
