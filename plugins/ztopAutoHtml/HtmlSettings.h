#pragma once

#include <string>

#include "plugins/frame/SettingsSection.h"

namespace zt {

namespace htmlkeys {
inline constexpr SettingKey kRowsPerPage{"", "rpp", "6"};
inline constexpr SettingKey kPicturesPerRow{"", "tpr", "4"};
inline constexpr SettingKey kIndex{"", "index", "index.html"};
inline constexpr SettingKey kTitle{"", "title", "My Thumbnails"};
inline constexpr SettingKey kFixedVars{"", "fixedvars", ""};
inline constexpr SettingKey kHeader{"", "header", ""};
inline constexpr SettingKey kItem{"", "item", ""};
inline constexpr SettingKey kFooter{"", "footer", ""};
inline constexpr SettingKey kFullSize{"", "fullsize", ""};
}  // namespace htmlkeys

// The gallery plug-in's settings as the task file holds them.
struct HtmlSettings {
  int rowsPerPage = 6;
  int picturesPerRow = 4;
  std::string index = "index.html";
  std::string title = "My Thumbnails";
  std::string fixedVars;
  std::string header;
  std::string item;
  std::string footer;
  std::string fullSize;
};

HtmlSettings readHtmlSettings(const SettingsSection& section);
// In the order the dialog writes them; false with the last error set.
bool writeHtmlSettings(const SettingsSection& section, const HtmlSettings& s);

}  // namespace zt
