#pragma once

#include <memory>
#include <string>
#include <vector>

#include "plugins/frame/PluginInstanceBase.h"
#include "plugins/ztopMultiPlugin/AbortEvent.h"
#include "plugins/ztopMultiPlugin/SubTaskModule.h"
#include "plugins/ztopMultiPlugin/SubTasks.h"

namespace zt {

class CTaskConfig;

// One loaded multi-plug-in runner: the subtask list of its section, each
// subtask's own plug-in module loaded from the task's DLL cache, and the
// abort flag. Owned by the caller from afterLoad to beforeUnload; events run
// on the host's thread, abort() may come on any thread.
class MultiPluginInstance : public PluginInstanceBase {
 public:
  explicit MultiPluginInstance(std::string aboutText);
  ~MultiPluginInstance() override;

  int loadConfiguration(const std::string& configPath, const std::string& section,
                        CTaskConfig* task);
  int configure(const std::string& configPath, const std::string& section);
  // FILENEW and FILECHNG; other kinds end at once with 0.
  int fileEvent(EventKind kind, const std::string& monitoredDir, const std::string& path);
  int abort();

 private:
  struct SubTask {
    SubTaskSettings settings;
    // Loaded at run time, from the cache; null until then.
    std::unique_ptr<SubTaskModule> module;
  };
  // A folder a subtask said at its load that it writes into.
  struct Output {
    std::string subtask;
    std::string folder;
    bool withSubfolders = false;
    std::string message;
  };

  // Replaces the list with the stored one, unloading the modules of the old.
  void readSubTasks(const std::string& configPath, const std::string& section);
  void unloadSubTasks();
  SubTaskModule& runTimeModule(size_t index);
  bool accepts(const SubTaskSettings& s, EventKind kind, const std::string& path) const;
  // Takes the folder the subtask just loaded named for the host, if any.
  void takeOutput(const std::string& subtask);
  // The host leaves out one named folder: the last; the others are kept here.
  void handLastOutputToHost();
  const Output* unwatchedOutput(const std::string& path) const;
  bool runWithRetry(const SubTask& subtask, EventKind kind, const std::string& monitoredDir,
                    const std::string& path);

  int runMode_ = kRunFirstMatch;
  std::vector<SubTask> subtasks_;
  // Output folders of subtasks that the host still watches.
  std::vector<Output> outputs_;
  AbortEvent abort_;
};

}  // namespace zt
