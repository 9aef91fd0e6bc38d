#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "plugins/frame/PluginInstanceBase.h"
#include "plugins/ztopFolderSize/FolderSizeSettings.h"
#include "plugins/ztopFolderSize/ThreadWorker.h"

namespace zt {

// One loaded folder-size plug-in: its settings and the worker that acts on
// them. Owned by the caller from afterLoad to beforeUnload; the exports come
// on the host's thread, the worker reads the settings from its own.
class FolderSizeInstance : public PluginInstanceBase {
 public:
  explicit FolderSizeInstance(std::string aboutText);
  ~FolderSizeInstance() override;

  // Reads the settings and starts the worker (once).
  int loadConfiguration(const std::string& configPath, const std::string& section,
                        CTaskConfig* task, WorkerOptions options = {});
  // File events and the timer: the worker checks again.
  int wake();
  // The host calls again after the seconds returned.
  int timer();

  // A consistent copy, for any thread.
  FolderSizeSettings settings() const;
  // What configure's OK stores; the worker sees it at its next check.
  void applySettings(const FolderSizeSettings& settings);

  ThreadWorker* worker() const { return worker_.get(); }
  // Stops and joins the worker, then destroys it.
  void stopWorker();

 private:
  mutable std::mutex mutex_;
  // Guarded by mutex_.
  FolderSizeSettings settings_;

  std::unique_ptr<ThreadWorker> worker_;
};

}  // namespace zt
