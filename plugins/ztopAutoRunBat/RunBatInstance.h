#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/processes/Environment.h"
#include "platform/os/processes/Process.h"
#include "plugins/frame/PluginInstanceBase.h"
#include "ztLib/BatchAnnotation.h"

namespace zt {

// "<folder>/<name>.<ext>" -> "<folder>/<name>/zt.bat": only the final
// extension of the task file's name goes, and the path keeps its case.
std::string batchFileFor(const std::string& configPath);

// The name variables of one path (FILE, FILE_D, FILE_N, FILE_B, FILE_E,
// RELDIR) with `prefix` ("ZT_" or "ZT_O"), the path taken as given.
os::EnvironmentValues batchNameVariables(const std::string& prefix, const std::string& monitoredDir,
                                         const std::string& path);
// "^" doubled, then a caret before each of & | < >.
std::string escapeSpecial(const std::string& path);

// Timing of the wait for a free slot in no-wait mode; tests shorten it.
struct SlotTiming {
  uint32_t reapMs = 10;
  uint32_t oldestMs = 2000;
  int passes = 10;
};

// One loaded batch plug-in: runs the task's script once per event, waiting
// for its output (echoed, captured, annotations relayed) or not (with an
// optional limit of scripts running at once). Owned by the caller from
// afterLoad to beforeUnload; events on one thread at a time, timerFunc may
// come on another and reads only what loadConfiguration set.
class RunBatInstance : public PluginInstanceBase {
 public:
  explicit RunBatInstance(std::string aboutText, SlotTiming slotTiming = {});
  ~RunBatInstance() override;

  int loadConfiguration(const std::string& configPath, const std::string& section,
                        CTaskConfig* task);
  int postConfigure(const std::string& configPath, const std::string& section);
  int timerFunc();

  int fileEvent(EventKind kind, const std::string& monitoredDir, const std::string& path);
  int renameEvent(EventKind kind, const std::string& monitoredDir, const std::string& oldPath,
                  const std::string& newPath);
  int quietEvent(const std::string& monitoredDir);

  const std::string& batchFile() const { return batchFile_; }
  size_t runningCount() const { return running_.size(); }

 private:
  // ZT_REASON .. ZT_EVENTNO of the event.
  os::EnvironmentValues eventVariables(EventKind kind, const std::string& monitoredDir) const;
  os::EnvironmentValues fileVariables(const std::string& monitoredDir,
                                      const std::string& path) const;
  int run(os::EnvironmentValues eventValues);
  // The child's whole environment: the process's, less the file variables
  // of earlier events, plus this instance's and the event's values.
  std::vector<std::string> childEnvironment(const os::EnvironmentValues& eventValues) const;
  std::vector<std::string> commandFor(os::EnvironmentValues& eventValues) const;
  int runAndWait(const std::vector<std::string>& argv, const std::vector<std::string>& env);
  int startNoWait(const std::vector<std::string>& argv, const std::vector<std::string>& env);
  void waitForSlot();
  // False when a level-0 note came in (its text is the error text).
  bool relay();
  void failStart();

  const SlotTiming slotTiming_;
  std::string pluginsDir_;
  std::string templatesDir_;
  std::string templatePath_;
  std::string batchFile_;    // unquoted
  std::string batchSource_;  // as annotations name it: quoted when it holds a blank
  std::string taskFolder_;
  os::EnvironmentValues loadValues_;
  BatchAnnotationChannel channel_;
  bool captureOutput_ = true;
  bool wait_ = true;
  int32_t howManyRun_ = -1;
  bool dontGiveUp_ = false;
  bool showBatWin_ = false;
  bool escapeSpecial_ = false;
  // No-wait mode with a limit: started and not yet seen to end, oldest first.
  std::deque<std::unique_ptr<os::ChildProcess>> running_;
};

}  // namespace zt
