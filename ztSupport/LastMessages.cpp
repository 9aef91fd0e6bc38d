#include "ztSupport/LastMessages.h"

#include <cstdint>
#include <mutex>

#include "platform/os/files/FileChangeWatch.h"
#include "platform/os/files/Profile.h"
#include "platform/os/processes/Executable.h"
#include "platform/os/processes/ModuleLifetime.h"
#include "platform/os/system/Clock.h"
#include "ztLib/Directories.h"
#include "ztLib/NamedEvents.h"
#include "ztLib/Text.h"
#include "ztSupport/HostHelpers.h"
#include "ztSupport/LastMessageLog.h"
#include "ztSupport/SupportState.h"
#include "ztSupport/TaskFolder.h"

namespace zt {

namespace {

constexpr int32_t kDefaultLogLimitKb = 90;

// The log's size limit: "lastmessage.ini" [lastmessage] maxfilesize in KB,
// read once, when the library is loaded.
uint64_t lastMessageLimit() {
  int32_t kb = os::getProfileInt(configDirectory() + "lastmessage.ini", "lastmessage",
                                 "maxfilesize", kDefaultLogLimitKb);
  if (kb < 0) kb = 0;
  return static_cast<uint64_t>(kb) * 1024;
}

// The process's log. Kept while the process ends, so that a thread that still
// logs then finds it, and freed when the library is unloaded; the guard below
// stops and joins its writer either way, before the final flush.
CLastMessageLog& lastMessageLog() {
  static const os::ModuleLifetime<CLastMessageLog> log(lastMessageLimit());
  return *log;
}

struct LastMessageLogGuard {
  LastMessageLogGuard() { lastMessageLog(); }
  ~LastMessageLogGuard() { lastMessageLog().stop(); }
};
const LastMessageLogGuard g_lastMessageLogGuard;

std::string lastMessageTime() {
  const os::LocalTime t = os::toLocalTime(os::clockNow());
  return formatText("%04d%02d%02d %02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                    t.second);
}

struct LastMessageSettings {
  std::string dir;  // where "lastmessage.ini" and the log lie
  bool enabled = false;
};

// What every message needs of the settings files: the configuration folder
// ("Zentorra.ini", or the override) and "lastmessage.ini" [lastmessage]
// enabled, as the files stand now. Kept while a watch of those files sees
// nothing happen, so that a message costs one read of the watch instead of a
// look at each file. Any thread.
class LastMessageSettingsCache {
 public:
  LastMessageSettings get() {
    // The install folder follows from the program's path alone.
    const std::string program = os::executablePath();
    const std::string override = os::configDirectoryOverride();
    std::lock_guard<std::mutex> lock(mutex_);
    if (kept_ && !watch_.changed() && program == program_ && override == override_) {
      return settings_;
    }
    kept_ = false;
    watch_.reset();
    program_ = program;
    override_ = override;
    const std::string install = getInstallDirectory();
    // Without a configuration folder one may be named, or made, at any time:
    // the files are then looked at on every message.
    if (!unconfigured_ || !configDirectory().empty()) {
      // Watched before they are read, so that a change while they are read
      // shows at the next message.
      bool watched = watch_.watchFile(install + "Zentorra.ini");
      const std::string config = configDirectory();
      unconfigured_ = config.empty();
      if (!unconfigured_) {
        watched = watch_.watchFolder(config) && watched;
        watched = watch_.watchFile(config + "lastmessage.ini") && watched;
        settings_ = read(config);
        kept_ = watched;
        return settings_;
      }
      watch_.reset();
    }
    // Without a configuration folder the settings are read from the install
    // folder, and the log lies there too.
    return read(install);
  }

 private:
  static LastMessageSettings read(const std::string& dir) {
    return {dir, os::getProfileInt(dir + "lastmessage.ini", "lastmessage", "enabled", 0) == 1};
  }

  std::mutex mutex_;
  // Guarded by mutex_.
  os::FileChangeWatch watch_;
  bool kept_ = false;
  bool unconfigured_ = false;
  std::string program_;
  std::string override_;
  LastMessageSettings settings_;
};

// Kept while the process ends, like the log: a thread may still log then. Freed
// with its watch when the library is unloaded.
LastMessageSettingsCache& lastMessageSettingsCache() {
  static const os::ModuleLifetime<LastMessageSettingsCache> cache;
  return *cache;
}

}  // namespace

void logLastMessage(const std::string& text) {
  const LastMessageSettings settings = lastMessageSettingsCache().get();
  if (!settings.enabled) return;
  const std::string& dir = settings.dir;
  CLastMessageLog& log = lastMessageLog();
  if (!log.started()) {
    std::string task;
    {
      ProcessLockGuard lock(processLock());
      task = supportState().taskName;
    }
    // As private as the history it echoes.
    log.start(dir + (task.empty() ? "" : task + "/") + "lastmessage.log", globalQuitEvent,
              getNullDaclSecurityAttributes()->mode);
  }
  log.add(text, lastMessageTime());
}

}  // namespace zt
