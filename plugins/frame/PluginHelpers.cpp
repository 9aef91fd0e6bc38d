/*
 * Gathers helpers that the plug-ins share: copying error text into caller buffers, the about box
 * and help, and checks for paths opened or removed below a root, where a symbolic link of another
 * owner is refused. It also provides file-state fingerprints that detect a source changing during
 * a copy and a local-time suffix for names. Each helper stands alone; none keeps state between
 * calls.
 */
#include "plugins/frame/PluginHelpers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/la/Localisation.h"
#include "platform/os/files/ConfinedPaths.h"
#include "platform/os/files/FaultPoint.h"
#include "platform/os/files/FileOperations.h"
#include "platform/os/files/Files.h"
#include "platform/os/processes/Module.h"
#include "platform/os/system/Clock.h"
#include "platform/os/system/LastError.h"
#include "platform/ui/Ui.h"
#include "plugins/frame/PluginContract.h"
#include "ztLib/Directories.h"
#include "ztLib/FileState.h"
#include "ztLib/FileVersionInfo.h"
#include "ztLib/Locale.h"
#include "ztLib/LocalizedFile.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/Text.h"

namespace zt {

// Returns the number of bytes copied, or 0 for a null buffer. The limit is capped at 511, leaving
// room for the terminator: maxChars 1000 gives 511. With zeroFill512, all 512 bytes are cleared
// first, whatever maxChars is.
int copyErrorText(const char* text, char* out, size_t maxChars, bool zeroFill512) {
  if (!out) return 0;
  if (zeroFill512) std::memset(out, 0, kEventErrorBufferSize);
  if (!text) text = "";
  const size_t limit = std::min(maxChars, kEventErrorBufferSize - 1);
  // Three bytes past the limit tell whether the last sequence that fits is whole.
  const std::string part = cutToBytes(std::string(text, strnlen(text, limit + 3)), limit);
  std::memcpy(out, part.data(), part.size());
  out[part.size()] = '\0';
  return static_cast<int>(part.size());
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
  // The stamp must be a three-letter month, day, year and hh:mm:ss with nothing after them. %n
  // records how far parsing reached, so trailing text fails, and any failure returns the input
  // unchanged.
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
  // Rejects days that the month lacks, such as day 31 with month index 3 (April).
  if (!date.ok()) return buildStamp;
  // c_encoding counts from 0 for Sunday, matching the order of kWeekdays.
  const unsigned weekday = std::chrono::weekday(std::chrono::sys_days(date)).c_encoding();
  return formatText("%s %s %2u %02u:%02u:%02u %d", kWeekdays[weekday], kMonths[m], day, hour,
                    minute, second, year);
}

std::string moduleVersionText(const std::string& path) {
  CFileVersionInfo info;
  info.ReadFromFile(path);
  return info.GetVersionText();
}

std::string pluginAboutText(const char* pluginName, const char* buildStamp,
                            const std::string& purpose) {
  const std::string name = pluginName ? pluginName : "";
  // The module path is the plug-ins directory plus the name plus the platform module suffix; a
  // null name leaves only the suffix.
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
  // A result below 32 counts as a failure, and the warning uses the help path as its caption.
  if (ui::openWithShell(path) < 32) {
    ui::messageBox(LaGetStr("Could not start Help...\nDid you install it?"), path,
                   ui::MessageIcon::Warning, ui::MessageButtons::Ok);
  }
}

void openPluginHelp(const char* pluginName) {
  openHelpFile(std::string(pluginName ? pluginName : "") + ".html");
}

std::string foreignLinkOnTheWay(const std::string& root, const std::string& path) {
  std::string link;
  // Returns an empty text when the check passes or fails for any reason other than stopping on a
  // symbolic link. Otherwise it joins root and link, adding '/' only when root lacks one.
  if (os::checkLinkOwners(root, pathBelow(root, path), &link) ||
      os::lastError() != os::kErrorStoppedOnSymlink) {
    return "";
  }
  return (!root.empty() && root.back() == '/' ? root : root + "/") + link;
}

std::string foreignLinkRefusal(const std::string& root, const std::string& path, const char* done) {
  const std::string link = foreignLinkOnTheWay(root, path);
  if (link.empty()) return link;
  return formatText("%s is reached through a symbolic link of another owner (%s), file NOT %s",
                    path.c_str(), link.c_str(), done);
}

os::UniqueFd openEventFile(const std::string& root, const std::string& path, const char* done,
                           std::string& refusal) {
  refusal.clear();
  // The refusal text is filled only when opening stopped on a symbolic link. Any other failure
  // leaves it empty, so the caller must still check fd.
  os::UniqueFd fd = os::openForReadingBelow(root, path);
  if (!fd.valid() && os::lastError() == os::kErrorStoppedOnSymlink) {
    refusal = foreignLinkRefusal(root, path, done);
  }
  return fd;
}

std::string eventPathRoot(const std::string& monitoredDir, const std::string& path) {
  // A path outside the monitored folder is confined only below "/".
  return isPathInside(monitoredDir, path) ? monitoredDir : std::string("/");
}

std::string templateRoot(const std::string& templateText) {
  // Keeps the text before the first '{' and cuts it at its last '/':
  // "/Archive/{taskname}/{filename}" gives "/Archive", "/{x}" gives "/", and "name{x}" gives "".
  const std::string fixed = templateText.substr(0, templateText.find('{'));
  const size_t slash = fixed.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : fixed.substr(0, slash);
}

void removeStaleTemporariesBelow(const std::string& templateText) {
  const std::string root = templateRoot(templateText);
  // An empty root or "/" is skipped, so no sweep ever runs over the whole filesystem.
  if (!root.empty() && root != "/") os::removeStaleTemporaries(root, true);
}

bool targetStaysBelow(const std::string& root, const std::string& target) {
  if (!root.empty()) return isPathInside(root, target);
  // Without a root, a relative target is checked as if anchored at "/".
  const bool absolute = !target.empty() && target.front() == '/';
  return isPathInside("/", absolute ? target : "/" + target);
}

bool removeFileBelowRoot(const std::string& root, const std::string& path) {
  // Without a root, or outside it, the path is removed plainly. Below the root the fault point can
  // fail first, and only then the removal relative to the root runs.
  if (root.empty() || !isPathInside(root, path)) return os::removeFile(path);
  if (os::takeFault(os::FaultSite::Remove)) return false;
  return os::removeFileBelow(root, pathBelow(root, path));
}

bool clearReadOnlyBelowRoot(const std::string& root, const std::string& path) {
  // The write-path check applies only inside the root; a path outside it goes straight to clearing
  // read-only.
  if (isPathInside(root, path) && !os::checkWritePathBelow(root, pathBelow(root, path))) {
    return false;
  }
  return clearReadOnlyAttribute(path);
}

std::string sourceState(const std::string& path) {
  os::FileInfo info;
  if (!os::statPath(path, info)) return {};
  // The fingerprint is device:inode:size:seconds.nanoseconds, and it is empty when the file cannot
  // be stat'ed.
  return std::to_string(info.device) + ":" + std::to_string(info.inode) + ":" +
         std::to_string(info.size) + ":" + std::to_string(info.lastWrite.seconds) + "." +
         std::to_string(info.lastWrite.nanoseconds);
}

bool changedSince(const std::string& path, const std::string& state) {
  const std::string now = sourceState(path);
  // A file that can no longer be stat'ed does not count as changed.
  return !now.empty() && now != state;
}

std::string changedSourceKeptText(const std::string& path) {
  return formatText("Not deleting source file %s because it changed while it was copied",
                    path.c_str());
}

std::string localTimeSuffix() {
  const os::LocalTime t = os::toLocalTime(os::clockNow());
  // Produces a 15-character local-time suffix: '.', four-digit year, then two digits each for
  // month, day, hour, minute and second.
  return formatText(".%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                    t.second);
}

void setupPluginThreadLocale() { setupLocale(); }

}  // namespace zt
