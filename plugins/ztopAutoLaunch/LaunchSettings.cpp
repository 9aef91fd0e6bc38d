/*
 * Reads and writes a launcher's settings in one profile section, key by key. The parameters'
 * double quotes are stored as a marker and put back on reading, so the two functions only agree
 * when used as a pair.
 */
#include "plugins/ztopAutoLaunch/LaunchSettings.h"

#include "ztLib/Text.h"

namespace zt {

namespace {

// Texts are read into buffers of 4000 bytes.
constexpr size_t kMaxText = 3999;
// A double quote cannot stand in a profile value as written.
constexpr char kStoredQuote[] = "~!@";

}  // namespace

LaunchSettings readLaunchSettings(const SettingsSection& s) {
  using namespace launchkeys;
  LaunchSettings l;
  l.exe = s.text(kExe, kMaxText);
  l.workdir = s.text(kWorkdir, kMaxText);
  // A template that itself holds the marker text comes back with quotes in its place.
  l.param = replaceAll(s.text(kParam, kMaxText), kStoredQuote, "\"");
  l.wait = s.flag(kWait);
  l.killSeconds = s.number(kKillSeconds);
  l.extraDelayEnabled = s.flag(kExtraDelayEnabled);
  l.extraDelay = s.number(kExtraDelay);
  return l;
}

bool writeLaunchSettings(const SettingsSection& s, const LaunchSettings& l) {
  using namespace launchkeys;
  // Stops at the first write that fails, leaving the later keys as they were.
  return s.write(kExe, l.exe) && s.write(kWorkdir, l.workdir) &&
         s.write(kParam, replaceAll(l.param, "\"", kStoredQuote)) && s.writeFlag(kWait, l.wait) &&
         s.writeNumber(kKillSeconds, l.killSeconds) &&
         s.writeFlag(kExtraDelayEnabled, l.extraDelayEnabled) &&
         s.writeNumber(kExtraDelay, l.extraDelay);
}

}  // namespace zt
