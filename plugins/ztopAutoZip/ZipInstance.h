#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/os/files/UniqueFd.h"
#include "platform/os/system/Clock.h"
#include "plugins/frame/PluginInstanceBase.h"
#include "plugins/ztopAutoZip/ZipSettings.h"

namespace zt {

class CTaskConfig;

// The pure rules of the zip plug-in, on native paths.

// The folder of a static zip: the target directory (ending in "/"), with
// `subdirectories` followed by where `folder` lies below the monitored
// directory; always ends in "/".
std::string zipFolderFor(const std::string& targetDirectory, bool subdirectories,
                         const std::string& monitoredDir, const std::string& folder);
// The path stored in the zip for files of `folder`: "/"-separated, without a
// leading or trailing "/".
std::string zipPathPrefix(StoredPath stored, const std::string& monitoredDir,
                          const std::string& folder);
// The fixed password as used for `zipPath` on day `dayOfMonth`.
std::string fixedZipPassword(const ZipSettings& settings, const std::string& zipPath,
                             int dayOfMonth);
// 12 to 16 characters from a 44-character alphabet, drawn from the system's
// random source; never ';' (the list file's separator) or a quote.
std::string makeRandomPassword();
// The file that lists the random password of `zipPath`.
std::string passwordListPath(const std::string& passwordFile, const std::string& zipPath);

// One call of the zip engine.
struct ZipJob {
  std::string tempDirectory;
  std::string password;
  int encryption = -1;
  std::vector<std::string> files;
  std::string pathPrefix;
  std::vector<std::string> luggage;
  bool append = false;
  std::string zipPath;
};

// Which file a source is and how far it was written, as it went to the
// engine.
struct SourceStamp {
  bool known = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  os::Timestamp lastWrite;
  bool operator==(const SourceStamp&) const = default;
};
// The source `path` as it stands now; not known when it cannot be read.
SourceStamp stampSource(const std::string& path);

// What an instance calls to zip (0 done) and to pause before its retry (true
// when the host quits during it); empty, the zip engine and the host's quit
// event. Tests stand in for both.
struct ZipCalls {
  std::function<int(const ZipJob&)> engine;
  std::function<bool()> retryPause;
};

// One loaded zip plug-in (the instance afterLoad hands out): zips each new
// file at once, or queues its folder and zips the queued folders when the
// task is quiet. Owned by the caller until beforeUnload; one thread at a time.
class ZipInstance : public PluginInstanceBase {
 public:
  explicit ZipInstance(std::string aboutText, ZipCalls calls = {});

  int loadConfiguration(const std::string& configPath, const std::string& section,
                        CTaskConfig* task);
  int fileNew(const std::string& monitoredDir, const std::string& path);
  // The same work; a failure is noted, never returned.
  int fileChanged(const std::string& monitoredDir, const std::string& path);
  int quiet(const std::string& monitoredDir);

  const ZipSettings& settings() const { return settings_; }
  const std::vector<std::string>& queuedDirectories() const { return queue_; }
  const std::vector<std::string>& luggage() const { return settings_.luggage; }

 private:
  void queueDirectory(const std::string& path);
  int zipDirectory(const std::string& monitoredDir, const std::string& dir);
  // The zip that the dynamic target names for `path`.
  std::string resolveDynamicTarget(const std::string& monitoredDir, const std::string& path,
                                   const char* eventName);
  // Fills `zipped` with the stamps of `files` as the engine's last attempt
  // took them.
  int zipFilesWithRetry(const std::vector<std::string>& files, const std::string& monitoredDir,
                        const std::string& zipPath, std::vector<SourceStamp>& zipped);
  // Removes a zipped source that is still the file zipped; else, or when it
  // cannot be removed, the reason.
  std::string removeZippedSource(const std::string& monitoredDir, const std::string& file,
                                 const SourceStamp& zipped);
  int writePasswordLine(const std::string& zipPath, const std::string& password);
  // False, with a level-1 note, for a file reached through another owner's link.
  bool sourceAllowed(const std::string& monitoredDir, const std::string& path);
  // False, with a level-1 note, for a file whose entry name would hold a ".."
  // level under "/" or "\" (a folder or file named "..\.." on Linux).
  bool entryNameAllowed(const std::string& monitoredDir, const std::string& path);
  // The folder the zips are written below: the static target, or the fixed
  // start of the dynamic one.
  std::string zipRoot() const;
  // False, with the error text set and noted, for a zip that a file name
  // leads out of the zip root (a title of "..") or, once its folders are
  // made, that a symbolic link of another owner on the way would take
  // elsewhere.
  bool zipPathInside(const std::string& zipPath);
  bool zipFoldersPassable(const std::string& zipPath);
  // The password list opened for appending: its folder once, through no
  // link of another owner, and the list in it, made owner-only when missing
  // and reached through a link at its name only when the link has its
  // target's owner (never a dangling one, never a FIFO waited for). An
  // invalid owner with the last error set on failure.
  os::UniqueFd openPasswordList(const std::string& list) const;

  ZipSettings settings_;
  // Folders waiting for the quiet event, in order of arrival.
  std::vector<std::string> queue_;
  std::function<int(const ZipJob&)> engine_;
  std::function<bool()> pause_;
};

}  // namespace zt
