#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/os/ipc/NamedObjects.h"
#include "platform/os/system/Clock.h"
#include "plugins/ztopFolderSize/FolderSizeSettings.h"
#include "ztLib/support/ThreadBase.h"

namespace zt {

class FolderSizeInstance;

// What tests change about the worker's pace; the defaults are the plug-in's.
struct WorkerOptions {
  uint32_t firstCheckDelayMs = 5000;
  // The pause after every tenth file offered while collecting candidates.
  uint32_t collectPauseMs = 50;
  // Called on the worker's thread as each check begins.
  std::function<void()> checkStarted;
  // Called between the choice of candidates and their removal.
  std::function<void()> candidatesChosen;
};

// The folder-size plug-in's worker: checks the instance's condition on the
// monitored tree once after its start and again after each wake-up, and
// reacts when it holds (removes or moves files, logs them, mails an alert).
// Owned by its FolderSizeInstance; wake() comes from the host's thread, the
// rest runs on the worker's own.
class ThreadWorker : public ThreadBase {
 public:
  ThreadWorker(FolderSizeInstance& instance, WorkerOptions options = {});
  ~ThreadWorker() override;

  // Any thread.
  void wake();

  // The steps of a check, public for tests on a worker that is not started.
  void readTaskFolder();
  void takeSettings();
  // Measures and, when the condition holds, reacts.
  void check();
  int64_t countFiles();
  int64_t usedMegabytes();
  int64_t freeMegabytes();
  void react(int64_t value);
  void cleanRemovalLogs();
  bool collectFiles(std::vector<std::string>& out, int64_t value,
                    std::vector<os::Timestamp>* keys = nullptr);
  void moveFile(const std::string& path, std::string& report);
  bool hasFailedBefore(const std::string& path) const;

  // The mail text for a reaction to `value` with `report` as its body part.
  std::string mailBody(int64_t value, const std::string& report, os::Timestamp start) const;
  std::string removalLogPath(os::Timestamp start) const;
  const std::string& monitoredFolder() const { return monitoredFolder_; }

 protected:
  void run() override;

 private:
  // False once the stop event is set within `ms`.
  bool keepGoing(uint32_t ms);
  void listTree(class CDirectoryListing& listing, const std::string& mask);
  void writeRemovalLogLine(os::Timestamp start, const std::string& path);
  // Whether `path` still has the time key it was chosen with.
  bool stillAsChosen(const std::string& path, os::Timestamp key) const;
  void removeEmptyFolders(const std::set<std::string>& folders, std::string& report);
  void queueAlert(int64_t value, const std::string& report, os::Timestamp start);
  // `path` below the monitored folder, "" when it is not below it.
  std::string relativePath(const std::string& path) const;

  FolderSizeInstance& instance_;
  WorkerOptions options_;
  std::unique_ptr<os::Event> wakeEvent_;
  std::string mailTemplate_;
  std::string taskName_;
  std::string taskFile_;
  // Read when the thread starts.
  std::string monitoredFolder_;
  bool withSubfolders_ = true;
  // The worker's own copy, taken at the start of each check.
  FolderSizeSettings settings_;
  os::Timestamp lastAlert_;
  std::unordered_set<std::string> failed_;
};

}  // namespace zt
