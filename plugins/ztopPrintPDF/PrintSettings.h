#pragma once

#include <string>

#include "plugins/frame/SettingsSection.h"

namespace zt {

namespace printkeys {
inline constexpr SettingKey kPrinter{"", "printer", ""};
inline constexpr SettingKey kPrinterBin{"", "printerbin", ""};
inline constexpr SettingKey kMoveTo{"", "moveto", ""};
inline constexpr SettingKey kMono{"", "mono", "0"};
inline constexpr SettingKey kSkipFirst{"", "skipFirst", "0"};
inline constexpr SettingKey kSkipLast{"", "skipLast", "0"};
inline constexpr SettingKey kCopies{"", "copies", "1"};
inline constexpr SettingKey kScaling{"", "scaling", "1"};
inline constexpr SettingKey kMove{"", "move", "0"};
inline constexpr SettingKey kDelete{"", "delete", "0"};
inline constexpr SettingKey kDuplex{"", "duplex", "0"};
}  // namespace printkeys

// The print plug-in's settings as its section holds them; read by the events
// and by dialog 2000. Plain value.
struct PrintSettings {
  std::string printer;
  // "number,name" as the dialog listed it; "" for the printer's default.
  std::string printerBin;
  std::string moveTo;
  bool mono = false;
  bool skipFirst = false;
  bool skipLast = false;
  int copies = 1;
  // 0 no scaling, 1 fit to paper, 2 shrink large pages.
  int scaling = 1;
  bool move = false;
  bool deleteAfter = false;
  bool duplex = false;
};

PrintSettings readPrintSettings(const SettingsSection& section);
// The whole section; `copies` below 1 is written as 1, `moveto` only with
// `move`. False with the last error set.
bool writePrintSettings(const SettingsSection& section, const PrintSettings& s);

}  // namespace zt
