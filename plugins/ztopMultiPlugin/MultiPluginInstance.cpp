/*
 * Runs the subtasks of a multi-plugin task at run time: each subtask's plug-in is loaded from a
 * per-task module cache, and file events are passed to the subtasks in list order under the stored
 * run mode. loadConfiguration must come first. It reads the list, fills the cache, loads each
 * module and calls its loadConfiguration, and collects the output folder each subtask asks the
 * host not to watch. fileEvent drops paths inside those folders, then checks each subtask's event
 * flags and masks, calls it with retries, and stops as the run mode says. abort sets a flag that
 * ends the retry pauses and the subtask loop.
 */
#include "plugins/ztopMultiPlugin/MultiPluginInstance.h"

#include <chrono>
#include <utility>

#include "platform/la/Localisation.h"
#include "plugins/ztopMultiPlugin/DllCache.h"
#include "plugins/ztopMultiPlugin/MultiPluginView.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/Text.h"
#include "ztSupport/ztSupport.h"

namespace zt {
namespace {

// waitFor returns early when abort fires, so a pause never delays an abort by the full two
// seconds.
constexpr std::chrono::milliseconds kRetryPause{2000};
// Of the system's text in "Can not create DLL-cache: %s".
constexpr size_t kCacheErrorChars = 450;

// Every return of an event clears the subtask name, so that what the host
// notes after the event carries no subtask's prefix.
class CurrentSubtaskScope {
 public:
  CurrentSubtaskScope() = default;
  // The scope is created at the top of fileEvent, so every return path, early ones included,
  // clears the name.
  ~CurrentSubtaskScope() { setCurrentSubtask(""); }
  CurrentSubtaskScope(const CurrentSubtaskScope&) = delete;
  CurrentSubtaskScope& operator=(const CurrentSubtaskScope&) = delete;
};

}  // namespace

MultiPluginInstance::MultiPluginInstance(std::string aboutText)
    : PluginInstanceBase(std::move(aboutText)) {}

MultiPluginInstance::~MultiPluginInstance() { unloadSubTasks(); }

void MultiPluginInstance::unloadSubTasks() {
  // In list order: each subtask's beforeUnload, then its module is closed.
  for (SubTask& s : subtasks_) s.module.reset();
  // Clearing the list after the modules are reset leaves no stale index for runTimeModule.
  subtasks_.clear();
}

void MultiPluginInstance::readSubTasks(const std::string& configPath, const std::string& section) {
  // Emptied first: a second read on one instance must not run each subtask twice.
  unloadSubTasks();
  keepSection(configPath, section);
  SubTaskList list = zt::readSubTasks(configPath, section);
  runMode_ = list.runMode;
  // Modules start null and are created on first use by runTimeModule.
  for (SubTaskSettings& s : list.subtasks) subtasks_.push_back({std::move(s), nullptr});
}

// The module for an index is made once and then reused. If the cache step cannot be opened, the
// module is marked refused with the reason, so callers get a loadError instead of a null, and it
// stays refused until readSubTasks runs again.
SubTaskModule& MultiPluginInstance::runTimeModule(size_t index) {
  SubTask& subtask = subtasks_[index];
  if (!subtask.module) {
    subtask.module = std::make_unique<SubTaskModule>();
    const DllCache cache(taskName());
    os::UniqueFd file;
    const std::string problem = cache.openStep(index, file);
    if (problem.empty()) {
      subtask.module->load(std::move(file), cache.stepPath(index));
    } else {
      subtask.module->refuse(cache.stepPath(index), "refused: " + problem);
    }
  }
  return *subtask.module;
}

int MultiPluginInstance::loadConfiguration(const std::string& configPath,
                                           const std::string& section, CTaskConfig* task) {
  beginLoad(configPath, section, task);
  readSubTasks(configPath, section);

  noteRun(kAnnotationInfo, LaGetStr("Copying DLLs for subtasks"));
  std::vector<std::string> pluginNames;
  // Names go in list order, so cache step i belongs to subtasks_[i], as runTimeModule assumes.
  for (const SubTask& s : subtasks_) pluginNames.push_back(s.settings.pluginName);
  std::string cacheError;
  if (!DllCache(taskName()).fill(pluginNames, cacheError)) {
    setError(formatText(LaGetStr("Can not create DLL-cache: %s"),
                        firstCodePoints(cacheError, kCacheErrorChars).c_str()));
    noteRun(kAnnotationError, errorText());
    return kPluginFailed;
  }

  noteRun(kAnnotationInfo, LaGetStr("Loading SubTasks"));
  // Cleared so that a repeated load does not keep an earlier run's folders.
  outputs_.clear();
  for (size_t i = 0; i < subtasks_.size(); ++i) {
    const SubTaskSettings& s = subtasks_[i].settings;
    noteRun(kAnnotationInfo, s.name + " " + s.description);
    SubTaskModule& module = runTimeModule(i);
    // A missing export counts as a failure just as a non-zero return does. The first failing
    // subtask ends the load, and later ones are not loaded.
    if (!module.exports().loadConfiguration ||
        module.exports().loadConfiguration(module.instance(), configPath.c_str(),
                                           s.settingsSection.c_str(), task) != 0) {
      // A module that could not be loaded says why, rather than nothing.
      if (!module.loadError().empty()) {
        setError(formatText(LaGetStr("SubTask %s fails to load: %s"), s.name.c_str(),
                            module.loadError().c_str()));
      } else if (module.exports().getEventErrorMessage) {
        setError(formatText(LaGetStr("SubTask %s fails to load: %s"), s.name.c_str(),
                            module.pluginErrorText().c_str()));
      } else {
        setError(formatText(LaGetStr("SubTask %s fails to load"), s.name.c_str()));
      }
      noteRun(kAnnotationError, errorText());
      return kPluginFailed;
    }
    if (module.exports().calledByMulti) module.exports().calledByMulti(module.instance());
    // This runs right after each subtask's load, so the comm data read is what that subtask just
    // set.
    takeOutput(s.name);
  }
  handLastOutputToHost();
  noteRun(kAnnotationInfo, LaGetStr("SubTasks loaded"));
  return kPluginDone;
}

void MultiPluginInstance::takeOutput(const std::string& subtask) {
  char text[4096] = {};
  // A non-zero result means no folder was set; the other two keys are then left untouched.
  if (getCommData(kDoNotMonitorKey, text, sizeof text) != 0) return;
  Output out;
  out.subtask = subtask;
  // Trailing separators are removed so that unwatchedOutput's comparisons with getFileDirectory
  // results match.
  out.folder = withoutTrailingSeparators(text);
  // Each buffer is reset before a read, so a failed read yields an empty string rather than the
  // previous key's text.
  text[0] = '\0';
  getCommData(kDoNotMonitorSubKey, text, sizeof text);
  out.withSubfolders = std::string(text) == "1";
  text[0] = '\0';
  getCommData(kDoNotMonitorMessageKey, text, sizeof text);
  out.message = text;
  // All three keys are deleted so that the next subtask starts with none set.
  delCommData(kDoNotMonitorKey);
  delCommData(kDoNotMonitorSubKey);
  delCommData(kDoNotMonitorMessageKey);
  if (!out.folder.empty()) outputs_.push_back(std::move(out));
}

void MultiPluginInstance::handLastOutputToHost() {
  if (outputs_.empty()) return;
  // The host takes a single folder: as before, the last subtask's. The
  // others would come back to the task as new files, copied again and again
  // into ever deeper folders, so their events are not passed on.
  const Output last = outputs_.back();
  // The popped output goes back to the host through comm data, and only the remaining ones are
  // filtered by unwatchedOutput.
  outputs_.pop_back();
  setCommData(kDoNotMonitorKey, last.folder.c_str());
  setCommData(kDoNotMonitorSubKey, last.withSubfolders ? "1" : "0");
  if (!last.message.empty()) setCommData(kDoNotMonitorMessageKey, last.message.c_str());
}

const MultiPluginInstance::Output* MultiPluginInstance::unwatchedOutput(
    const std::string& path) const {
  // The first match wins. With folder "/out" and no subfolders, "/out" and "/out/a.txt" match but
  // "/out/s/a.txt" does not; with subfolders it matches too.
  for (const Output& out : outputs_) {
    // As the host leaves out a folder: the folder, what is in it, and with
    // its subfolders what is below.
    if (path == out.folder || getFileDirectory(path) == out.folder ||
        (out.withSubfolders && isPathInside(out.folder, path))) {
      return &out;
    }
  }
  return nullptr;
}

int MultiPluginInstance::configure(const std::string& configPath, const std::string& section) {
  readSubTasks(configPath, section);
  return runMultiPluginDialog(configPath, section);
}

// Only the flag is set here; fileEvent sees it between subtasks and during retry pauses.
int MultiPluginInstance::abort() {
  abort_.set();
  return kPluginDone;
}

bool MultiPluginInstance::accepts(const SubTaskSettings& s, EventKind kind,
                                  const std::string& path) const {
  if (kind == kEventFileNew && !s.onFileNew) {
    noteEvent(kAnnotationDetail, LaGetStr("FILENEW not selected - SubTask skipped"));
    return false;
  }
  if (kind == kEventFileChange && !s.onFileChanged) {
    noteEvent(kAnnotationDetail, LaGetStr("FILECHNG not selected - SubTask skipped"));
    return false;
  }
  if (!masksSelect(s.masks, s.reversed, path)) {
    noteEvent(kAnnotationDetail, LaGetStr("no match for filemasks"));
    return false;
  }
  return true;
}

// The subtask's module must already exist, which fileEvent ensures through runTimeModule. There
// are at most retries+1 calls: with retries 2, attempts 0, 1 and 2 fail, and the third failure
// stops at 2 >= 2. A missing event export fails every attempt.
bool MultiPluginInstance::runWithRetry(const SubTask& subtask, EventKind kind,
                                       const std::string& monitoredDir, const std::string& path) {
  const SubTaskModule& module = *subtask.module;
  const FileEventFn event = module.exports().fileEvent(kind);
  for (int attempt = 0;; ++attempt) {
    if (event && event(module.instance(), monitoredDir.c_str(), path.c_str()) == 0) return true;
    std::string text = module.exports().getEventErrorMessage ? module.pluginErrorText() : "";
    if (text.empty()) text = LaGetStr("SubTask failed (no further information)");
    setError(text);
    noteEvent(kAnnotationWarning, text);
    if (subtask.settings.retries < 1) {
      noteEvent(kAnnotationWarning, LaGetStr("SubTask has a 0 retry-count"));
      return false;
    }
    if (attempt >= subtask.settings.retries) {
      noteEvent(kAnnotationWarning, LaGetStr("SubTask retry-count reached."));
      return false;
    }
    noteEvent(kAnnotationInfo, LaGetStr("Pausing 2 seconds before retrying SubTask"));
    // An abort during the pause ends the subtask as failed, and fileEvent then returns done.
    if (abort_.waitFor(kRetryPause)) return false;
  }
}

int MultiPluginInstance::fileEvent(EventKind kind, const std::string& monitoredDir,
                                   const std::string& path) {
  // Other event kinds are ignored and reported as done.
  if (kind != kEventFileNew && kind != kEventFileChange) return kPluginDone;
  const CurrentSubtaskScope clearOnReturn;
  // Events in a subtask's own output folder reach no subtask, which keeps that subtask from
  // processing its own copies again.
  if (const Output* out = unwatchedOutput(path)) {
    noteEvent(kAnnotationDetail, formatText(LaGetStr("SubTask %s writes into %s - not passed on"),
                                            out->subtask.c_str(), out->folder.c_str()));
    return kPluginDone;
  }
  for (size_t i = 0; i < subtasks_.size(); ++i) {
    // Once aborted, the instance does nothing more until it ends.
    if (abort_.isSet()) return kPluginDone;
    const SubTaskSettings& s = subtasks_[i].settings;
    setCurrentSubtask(s.name.c_str());
    if (!accepts(s, kind, path)) continue;
    noteEvent(kAnnotationInfo,
              LaGetStr(kind == kEventFileNew ? "===== Calling FILENEW for SubTask ====="
                                             : "===== Calling FILECHNG for SubTask ====="));
    // Only loads the module if needed; runWithRetry reads it back from subtasks_.
    runTimeModule(i);
    const bool ok = runWithRetry(subtasks_[i], kind, monitoredDir, path);
    setCurrentSubtask("");
    if (abort_.isSet()) return kPluginDone;
    noteEvent(kAnnotationInfo, LaGetStr("===== SubTask done ====="));
    // With first-match, the first success ends the event. With all-continue, failures are passed
    // over. With any other mode, the first failure returns kPluginFailed and the later subtasks
    // are skipped.
    if (ok && runMode_ == kRunFirstMatch) return kPluginDone;
    if (!ok && runMode_ != kRunAllContinue) return kPluginFailed;
  }
  return kPluginDone;
}

}  // namespace zt
