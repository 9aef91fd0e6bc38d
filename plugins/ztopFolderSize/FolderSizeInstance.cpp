/*
 * Holds one plug-in instance's settings behind a mutex and owns the worker thread that checks the
 * folder. loadConfiguration stores the section's settings and starts the worker on the first call
 * only. Later calls only replace the settings, which the worker copies at its next check. wake and
 * timer only signal the worker, and the destructor stops and joins it before the settings are
 * destroyed.
 */
#include "plugins/ztopFolderSize/FolderSizeInstance.h"

#include <utility>

#include "plugins/frame/SettingsSection.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/TaskConfig.h"

namespace zt {

FolderSizeInstance::FolderSizeInstance(std::string aboutText)
    : PluginInstanceBase(std::move(aboutText)) {}

FolderSizeInstance::~FolderSizeInstance() { stopWorker(); }

int FolderSizeInstance::loadConfiguration(const std::string& configPath, const std::string& section,
                                          CTaskConfig* task, WorkerOptions options) {
  beginLoad(configPath, section, task);
  // The settings are stored before the worker is made, because the worker's constructor copies
  // them.
  applySettings(readFolderSizeSettings(SettingsSection(configPath, section)));
  // A second load keeps the worker that is already running.
  if (!worker_) {
    worker_ = std::make_unique<ThreadWorker>(*this, std::move(options));
    worker_->start();
  }
  return kPluginDone;
}

int FolderSizeInstance::wake() {
  if (worker_) worker_->wake();
  return kPluginDone;
}

int FolderSizeInstance::timer() {
  wake();
  // Even with no file events, the worker is woken and checks again every 3600 seconds.
  return 3600;
}

FolderSizeSettings FolderSizeInstance::settings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_;
}

void FolderSizeInstance::applySettings(const FolderSizeSettings& settings) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_ = settings;
}

void FolderSizeInstance::stopWorker() {
  // With no worker this returns at once, so the destructor may follow an explicit stopWorker.
  if (!worker_) return;
  worker_->stop();
  worker_->join();
  worker_.reset();
}

}  // namespace zt
