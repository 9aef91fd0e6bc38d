#pragma once

#include <string>

#include "plugins/frame/SettingsSection.h"

namespace zt {

namespace thumbkeys {
inline constexpr SettingKey kTargetDir{"", "targetdir", ""};
inline constexpr SettingKey kSubdirectories{"", "subdirectories", "1"};
inline constexpr SettingKey kOverwrite{"", "overwrite", "1"};
inline constexpr SettingKey kOutFormat{"", "outformat", "JPG"};
inline constexpr SettingKey kExifRotate{"", "exifrotate", "1"};
inline constexpr SettingKey kRotateAlways{"", "rotatealways", "0"};
inline constexpr SettingKey kDegrees{"", "degrees", "270"};
inline constexpr SettingKey kFixedResize{"", "fixedresize", "0"};
inline constexpr SettingKey kResizePerc{"", "resizeperc", "50"};
inline constexpr SettingKey kBoundingBox{"", "boundingbox", "1"};
inline constexpr SettingKey kBbWidth{"", "bbwidth", "200"};
inline constexpr SettingKey kBbHeight{"", "bbheight", "200"};
inline constexpr SettingKey kQualityReduce{"", "qualityreduce", "1"};
inline constexpr SettingKey kQualityPerc{"", "qualityperc", "50"};
// The dialog starts from 0 (shown as 10), the events from 50.
inline constexpr SettingKey kUseAllCpu{"", "useallcpu", "50", "0"};
inline constexpr SettingKey kWatermark{"", "watermark", ""};
inline constexpr SettingKey kThumbPrefix{"", "thumbprefix", ""};
inline constexpr SettingKey kThumbSuffix{"", "thumbsuffix", ""};
}  // namespace thumbkeys

// The thumbnail plug-in's settings as its section holds them; read by the
// events and by dialog 5000. Plain value.
struct ThumbSettings {
  std::string targetDir;
  bool subdirectories = true;
  bool overwrite = true;
  std::string outFormat = "JPG";
  bool exifRotate = true;
  bool rotateAlways = false;
  int degrees = 270;
  bool fixedResize = false;
  int resizePerc = 50;
  bool boundingBox = true;
  int bbWidth = 200;
  int bbHeight = 200;
  bool qualityReduce = true;
  int qualityPerc = 50;
  // As stored: 0 stands for 10 and 1 for 100 (cpuShare).
  int useAllCpu = 50;
  std::string watermark;
  std::string thumbPrefix;
  std::string thumbSuffix;
};

ThumbSettings readThumbSettings(const SettingsSection& section);
// Every key, in the order the section has always been written in; false with
// the last error set.
bool writeThumbSettings(const SettingsSection& section, const ThumbSettings& s);

// The share of the processor a stored `useallcpu` value gives: 0 means 10,
// 1 means 100.
int cpuShare(int stored);

}  // namespace zt
