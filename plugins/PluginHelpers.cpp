/*
 * Shared helpers for plug-in exports: copying an error text into a caller's fixed buffer, building
 * and showing the About text, opening localised help pages and setting up the thread locale. For
 * the About text, pluginAboutText joins the plug-ins folder, the plug-in name and the module
 * suffix to find the module file. It then reads the file's ProductVersion, reformats the build
 * stamp and appends the purpose line; showAbout puts that text into an information box captioned
 * with the name.
 */
#include "plugins/PluginHelpers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/la/Localisation.h"
#include "platform/os/Module.h"
#include "platform/os/ModuleVersion.h"
#include "platform/ui/Ui.h"
#include "plugins/PluginContract.h"
#include "ztLib/Directories.h"
#include "ztLib/Locale.h"
#include "ztLib/LocalizedFile.h"
#include "ztLib/Text.h"

namespace zt {

// Copies at most min(maxChars, 511) bytes, so the terminator always fits a 512-byte buffer. With
// zeroFill512 the whole 512 bytes are cleared first, so `out` must then be that large. Returns the
// bytes copied, or 0 when `out` is null.
int copyErrorText(const char* text, char* out, size_t maxChars, bool zeroFill512) {
  if (!out) return 0;
  if (zeroFill512) std::memset(out, 0, kEventErrorBufferSize);
  if (!text) text = "";
  size_t n = std::min(maxChars, kEventErrorBufferSize - 1);
  n = strnlen(text, n);
  // Never end on half a character: back off to the start of a cut sequence.
  if (text[n] != '\0') {
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  // Example: a limit of 5 on "abcd" followed by a two-byte character at bytes 4 and 5. strnlen
  // gives 5, byte 5 is a continuation byte, so n backs off to 4; byte 4 is a lead byte, so "abcd"
  // is copied.
  std::memcpy(out, text, n);
  out[n] = '\0';
  return static_cast<int>(n);
}

std::string formatBuildStamp(const char* buildStamp) {
  if (!buildStamp) return "";
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  static const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  char month[4] = {};
  unsigned day = 0, hour = 0, minute = 0, second = 0;
  int year = 0;
  int used = 0;
  // Expects "Mmm d yyyy hh:mm:ss". %n records where parsing stopped, so trailing text is rejected.
  // Any stamp that does not parse, or has an out-of-range time, comes back unchanged; second 60
  // passes, which allows a leap second.
  if (std::sscanf(buildStamp, "%3s %u %d %2u:%2u:%2u%n", month, &day, &year, &hour, &minute,
                  &second, &used) != 6 ||
      buildStamp[used] != '\0' || hour > 23 || minute > 59 || second > 60) {
    return buildStamp;
  }
  unsigned m = 0;
  while (m < 12 && std::strcmp(month, kMonths[m]) != 0) ++m;
  if (m == 12) return buildStamp;
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(m + 1),
                                         std::chrono::day(day)};
  if (!date.ok()) return buildStamp;
  // c_encoding gives 0 for Sunday, which matches the order of kWeekdays. The result reads "Www Mmm
  // dd hh:mm:ss yyyy", with the day padded by a blank to two places.
  const unsigned weekday = std::chrono::weekday(std::chrono::sys_days(date)).c_encoding();
  return formatText("%s %s %2u %02u:%02u:%02u %d", kWeekdays[weekday], kMonths[m], day, hour,
                    minute, second, year);
}

std::string moduleVersionText(const std::string& path) {
  os::ModuleVersionEntries entries;
  if (!os::readModuleVersionBlock(path, entries)) return "";
  return replaceAll(os::moduleVersionValue(entries, "ProductVersion"), ", ", ".");
}

std::string pluginAboutText(const char* pluginName, const char* buildStamp,
                            const std::string& purpose) {
  const std::string name = pluginName ? pluginName : "";
  const std::string file = getPluginsDirectory() + name + os::kModuleSuffix;
  return name + " version " + moduleVersionText(file) + "\nBuild " + formatBuildStamp(buildStamp) +
         "\n" + purpose;
}

void showAbout(const char* pluginName, const char* buildStamp, const std::string& purpose) {
  ui::messageBox(pluginAboutText(pluginName, buildStamp, purpose), pluginName ? pluginName : "",
                 ui::MessageIcon::Information, ui::MessageButtons::Ok);
}

void openHelpFile(const std::string& fileName) {
  const std::string path = getLocalizedFileName(getPluginsDirectory() + fileName);
  // A shell result below 32 counts as failure. The warning then uses the looked-up path as its
  // caption, so the user sees which file was missing.
  if (ui::openWithShell(path) < 32) {
    ui::messageBox(LaGetStr("Could not start Help...\nDid you install it?"), path,
                   ui::MessageIcon::Warning, ui::MessageButtons::Ok);
  }
}

void openPluginHelp(const char* pluginName) {
  openHelpFile(std::string(pluginName ? pluginName : "") + ".html");
}

void setupPluginThreadLocale() { setupLocale(); }

}  // namespace zt
