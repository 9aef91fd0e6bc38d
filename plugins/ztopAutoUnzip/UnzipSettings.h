#pragma once

#include <string>

#include "plugins/frame/SettingsSection.h"

namespace zt {

// The unzip plug-in's keys in its section: one table for its loader and its
// dialog.
namespace unzipkeys {
inline constexpr SettingKey kDeleteZip{"", "deletezip", "0"};
inline constexpr SettingKey kRecreateZipPaths{"", "recreatezippaths", "1"};
inline constexpr SettingKey kUseSameSubfolder{"", "usesamesubfolder", "1"};
inline constexpr SettingKey kUnzipDirectory{"", "unzipdir", ""};
inline constexpr SettingKey kDynamicNaming{"", "dynamicnaming", "0"};
inline constexpr size_t kUnzipDirectoryMax = 16383;
}  // namespace unzipkeys

// The unzip plug-in's settings; a number other than 0 counts as on.
struct UnzipSettings {
  bool deleteZip = false;
  bool recreateZipPaths = true;
  bool useSameSubfolder = true;
  std::string unzipDirectory;
  bool dynamicNaming = false;
};

UnzipSettings readUnzipSettings(const SettingsSection& section);
// The five keys, "1" / "0" and the folder as entered.
bool writeUnzipSettings(const SettingsSection& section, const UnzipSettings& settings);

}  // namespace zt
