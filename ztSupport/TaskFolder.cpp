/*
 * Turns task names into folder paths under the configuration directory and opens files there
 * through openTaskFile, which writeSyncPoint uses to replace syncpoint.txt with the local time as
 * six space-separated numbers.
 */
#include "ztSupport/TaskFolder.h"

#include "platform/os/files/Files.h"
#include "platform/os/system/Clock.h"
#include "ztLib/Directories.h"
#include "ztLib/NamedEvents.h"
#include "ztLib/Text.h"
#include "ztSupport/SupportState.h"

namespace zt {

bool isSafeTaskName(const char* task) {
  if (!task || !*task) return false;
  const std::string name = task;
  // Names such as "a/b" or ".." are refused because taskDirectory pastes the name into the path
  // unchanged.
  return name != "." && name != ".." && name.find('/') == std::string::npos;
}

void refreshInstallPaths() {
  SupportState& s = supportState();
  s.installDir = getInstallDirectory();
  s.iniPath = s.installDir + "Zentorra.ini";
}

std::string configDirectory() { return getConfigDirectory(); }

std::string taskDirectory(const std::string& task) { return configDirectory() + task + "/"; }

uint32_t sharedFileMode() { return getNullDaclSecurityAttributes()->mode; }

bool openTaskFile(os::TextFileWriter& file, const std::string& path, uint32_t mode,
                  os::OwnFileOpen how) {
  os::NameKind kind;
  if (file.openOwn(path, mode, how, kind)) return true;
  // Only a name of some other kind is reported; a regular file that failed to open returns false
  // quietly.
  if (kind != os::NameKind::kRegularFile) os::reportRefusedName(path, kind, false);
  return false;
}

void writeSyncPoint() {
  const std::string path = taskDirectory(supportState().taskName) + "syncpoint.txt";
  const os::LocalTime now = os::toLocalTime(os::clockNow());
  os::TextFileWriter file;
  if (!openTaskFile(file, path, sharedFileMode(), os::OwnFileOpen::kReplace)) return;
  file.write(formatText("%i %i %i %i %i %i\n", now.year, now.month, now.day, now.hour, now.minute,
                        now.second));
  // Flushed to disk before closing; a failed open above skips writing altogether.
  file.sync();
  file.close();
}

}  // namespace zt
