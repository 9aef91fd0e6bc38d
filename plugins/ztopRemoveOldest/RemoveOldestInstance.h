#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/system/Clock.h"
#include "plugins/frame/PluginInstanceBase.h"
#include "plugins/ztopRemoveOldest/RemoveOldestSettings.h"

namespace zt {

// One loaded remove-oldest plug-in: after each event it keeps the newest
// files of the event's folder and deletes the others or moves them to an
// archive folder. Owned by the caller from afterLoad to beforeUnload; one
// thread at a time.
class RemoveOldestInstance : public PluginInstanceBase {
 public:
  explicit RemoveOldestInstance(std::string aboutText);

  int loadConfiguration(const std::string& configPath, const std::string& section,
                        CTaskConfig* task);
  int fileChanged(const std::string& monitoredDir, const std::string& path);
  int fileRenamed(const std::string& monitoredDir, const std::string& oldPath,
                  const std::string& newPath);

  // One folder's scan, not recursive.
  void scanForOldFiles(const std::string& dir);

 private:
  struct Kept {
    os::Timestamp time;  // the later of creation and last write
    std::string path;
  };
  // Offers a file to the kept list; true when that removed a file: one
  // dropped from the list or refused by it, whose removal was tried and
  // reported (a failure is noted, and counted like a success).
  bool keepNewest(std::vector<Kept>& kept, Kept file);
  // Deletes or moves the file; a failure is noted.
  void removeOldFile(const Kept& file);
  // The task's watched folder without a trailing "/", "" before the load.
  std::string watchedDir() const;

  RemoveOldestSettings settings_;
};

}  // namespace zt
