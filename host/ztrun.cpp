// ztrun: runs one task in the foreground, the way the monitoring host does,
// until SIGINT or SIGTERM; or shows its plug-in's settings dialog.

#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/EventSelection.h"
#include "host/HistoryEcho.h"
#include "host/HistoryLock.h"
#include "host/SyncPoint.h"
#include "host/TaskRunner.h"
#include "host/Terminal.h"
#include "platform/os/files/FileWatch.h"
#include "platform/os/files/Files.h"
#include "platform/os/files/LockFile.h"
#include "platform/os/files/Profile.h"
#include "platform/os/ipc/NamedObjects.h"
#include "platform/os/processes/Module.h"
#include "platform/os/system/LastError.h"
#include "platform/os/system/StandardError.h"
#include "platform/ui/Ui.h"
#include "plugins/loader/PluginModule.h"
#include "ztLib/Directories.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/SystemError.h"
#include "ztLib/TaskConfig.h"
#include "ztSupport/ztSupport.h"

namespace {

namespace fs = std::filesystem;
using zt::host::oneLine;
using zt::host::showLine;

constexpr char kSection[] = "mainplugin";
// Where the folder a plug-in writes into is kept among the task's exclusions.
constexpr char kExcludeSection[] = "ZentorraExclude";
constexpr char kPluginOutputKey[] = "pluginoutput";
constexpr char kPluginOutputSubKey[] = "pluginoutput_sub";

// A message that ends the program.
int fail(const std::string& text) {
  zt::os::writeStandardError(text + "\n");
  return 1;
}

int usage() {
  return fail(
      "usage: ztrun [--config-dir DIR] TASK\n"
      "       ztrun [--config-dir DIR] --configure TASK");
}

// The folder a plug-in's dialog or set-up said it writes into, which the host
// must not watch; read and removed.
struct PluginOutput {
  std::string folder;
  bool withSubfolders = false;
  std::string message;
};

PluginOutput takePluginOutput() {
  PluginOutput out;
  char text[4096] = {};
  if (getCommData(kDoNotMonitorKey, text, sizeof text) == 0) out.folder = text;
  text[0] = '\0';
  if (getCommData(kDoNotMonitorSubKey, text, sizeof text) == 0) {
    out.withSubfolders = std::strcmp(text, "1") == 0;
  }
  text[0] = '\0';
  if (getCommData(kDoNotMonitorMessageKey, text, sizeof text) == 0) out.message = oneLine(text);
  delCommData(kDoNotMonitorKey);
  delCommData(kDoNotMonitorSubKey);
  delCommData(kDoNotMonitorMessageKey);
  return out;
}

std::string eventErrorText(const zt::PluginExports& x, PluginInstance instance) {
  char text[kEventErrorBufferSize] = {};
  if (x.getEventErrorMessage) x.getEventErrorMessage(instance, text);
  text[kEventErrorBufferSize - 1] = '\0';
  return text;
}

// Keeps the folder the plug-in says it writes into among the task's
// exclusions, so that a run of the task never watches its own output.
bool keepPluginOutputExcluded(const std::string& configPath, const PluginOutput& output) {
  if (output.folder.empty()) {
    zt::os::deleteProfileKey(configPath, kExcludeSection, kPluginOutputKey);
    zt::os::deleteProfileKey(configPath, kExcludeSection, kPluginOutputSubKey);
    return true;
  }
  showLine("Not to be watched: " + output.folder +
           (output.message.empty() ? "" : ": " + output.message));
  return zt::os::writeProfileString(configPath, kExcludeSection, kPluginOutputKey, output.folder) &&
         zt::os::writeProfileString(configPath, kExcludeSection, kPluginOutputSubKey,
                                    output.withSubfolders ? "1" : "0");
}

// Shows the plug-in's settings dialog for the task, as the Control Center
// does: 0 when the settings were saved. Once the task is saved the plug-in's
// postConfigure runs, as after every save there: it puts the files the
// settings name into the task folder (a batch template, gallery snippets).
int configureTask(zt::PluginModule& plugin, const std::string& task,
                  const std::string& configPath) {
  const auto& x = plugin.exports();
  if (!x.configure) return fail("The plug-in has no settings dialog");
  // The set-up copies files into the task's folder, which a task that never
  // ran does not have yet.
  const std::string taskDir = zt::getConfigDirectory() + task;
  std::error_code ec;
  fs::create_directory(taskDir, ec);
  if (ec) return fail("Cannot make the task's folder " + taskDir + ": " + ec.message());
  PluginInstance instance = plugin.newInstance(kLoadModeDesign);
  if (!instance) return fail("The plug-in could not create its instance");
  const int result = x.configure(instance, configPath.c_str(), kSection);
  const PluginOutput output = takePluginOutput();
  if (result != 0) {
    x.beforeUnload(instance);
    // A dialog that could not be shown reads as cancelled.
    std::string why;
    if (!zt::ui::canOpenDisplay(why)) return fail("No display could be opened: " + why);
    showLine("Settings not saved");
    return 1;
  }
  if (!keepPluginOutputExcluded(configPath, output)) {
    x.beforeUnload(instance);
    return fail("Cannot keep the folder among the task's exclusions in " + configPath);
  }
  showLine("Settings saved");
  int done = 0;
  if (x.postConfigure && x.postConfigure(instance, configPath.c_str(), kSection) != 0) {
    const std::string why = eventErrorText(x, instance);
    showLine("The plug-in could not finish its set-up" + (why.empty() ? "" : ": " + why));
    done = 1;
  }
  x.beforeUnload(instance);
  return done;
}

bool isInside(const std::string& dir, const std::string& root) {
  return dir == root || (dir.size() > root.size() && dir.compare(0, root.size(), root) == 0 &&
                         (dir[root.size()] == '/' || root == "/"));
}

// Leaves the folders the plug-in writes into out of the task: the one it names
// now and the one its dialog named. Inside the watched tree that is said, as
// its own copies would come back to it as new files.
void excludePluginOutput(zt::host::EventSelection& selection, const zt::CTaskConfig& config) {
  PluginOutput now = takePluginOutput();
  PluginOutput kept;
  kept.folder =
      zt::os::getProfileString(config.configFile(), kExcludeSection, kPluginOutputKey, "");
  const std::string root = zt::withoutTrailingSeparators(config.directoryToMonitor());
  for (PluginOutput* output : {&now, &kept}) {
    const std::string folder = zt::withoutTrailingSeparators(output->folder);
    if (folder.empty() ||
        (output == &kept && folder == zt::withoutTrailingSeparators(now.folder))) {
      continue;
    }
    // The dialog's folder is among the task's exclusions already.
    if (output == &now) selection.exclude(folder, output->withSubfolders);
    if (isInside(folder, root)) {
      showLine("Not watched, the plug-in writes into it: " + folder +
               (output->message.empty() ? "" : " (" + output->message + ")"));
    }
  }
}

// Leaves the task's own folder out when it lies in the watched tree: its
// history and sync point change at every ping, and each change would come back
// to the task as an event of its own.
void excludeTaskFolder(zt::host::EventSelection& selection, const zt::CTaskConfig& config,
                       const std::string& taskDir) {
  const std::string root = zt::withoutTrailingSeparators(config.directoryToMonitor());
  const std::string folder = zt::withoutTrailingSeparators(taskDir);
  if (folder == root || !isInside(folder, root)) return;
  selection.exclude(folder, true);
  showLine("Not watched, the task keeps its history there: " + folder);
}

// Makes the task's folder and takes its lock: one process runs a task, and
// its history, record and trigger files are its own.
bool claimTaskFolder(const std::string& task, const std::string& taskDir,
                     std::unique_ptr<zt::os::LockFile>& running, std::string& error) {
  std::error_code ec;
  fs::create_directory(taskDir, ec);
  if (ec) {
    error = "Cannot make the task's folder " + taskDir + ": " + ec.message();
    return false;
  }
  switch (zt::os::LockFile::lock(taskDir + "/ztrun.lock", running)) {
    case zt::os::LockFile::Result::kLocked:
      break;
    case zt::os::LockFile::Result::kBusy:
      error = "The task " + task + " is running already";
      return false;
    case zt::os::LockFile::Result::kFailed:
      error = "Cannot lock the task " + task + ": " + zt::getLastErrorText();
      return false;
  }
  return true;
}

// Waits until the run joins the task's history, opening (or making) it on the
// way. A reader of the history (a report, the sqlite3 tool) keeps the run from
// being recorded for as long as it reads: the start waits for it.
zt::host::TaskRunner::RunStart startRun(zt::host::TaskRunner& runner, const std::string& task,
                                        const std::string& history, const std::string& syncPoint,
                                        std::string& error) {
  using RunStart = zt::host::TaskRunner::RunStart;
  bool open = false;
  const auto tryStart = [&]() -> RunStart {
    if (zt::host::historyHeldElsewhere(history)) return RunStart::kBusy;
    if (!open) {
      if (openDatabase(task.c_str()) != 0 &&
          (createDatabase(task.c_str()) != 0 || openDatabase(task.c_str()) != 0)) {
        if (zt::host::historyHeldElsewhere(history)) return RunStart::kBusy;
        error = "Cannot open the history database of " + task;
        return RunStart::kFailed;
      }
      open = true;
    }
    // Asked before this run joins the history.
    zt::host::SystemTime since;
    if (!syncPoint.empty() && zt::host::findUnfinishedRun(history, syncPoint, since)) {
      runner.resumeAfterCrash(since);
    }
    if (newRun() >= 0) return RunStart::kStarted;
    if (zt::os::lastError() == zt::os::kErrorLockViolation) return RunStart::kBusy;
    error = "Cannot start a run in the history database of " + task;
    return RunStart::kFailed;
  };
  return runner.waitForRun(tryStart, task);
}

// Runs the attached plug-in instance until a stop signal and ends the run in
// the history: 0 when it ended cleanly.
int watchUntilStopped(zt::os::FileWatch& watch, zt::host::TaskRunner& runner,
                      PluginInstance instance, const std::string& history, zt::os::Event* quit) {
  int rc = 0;
  zt::host::HistoryEcho echo(history);
  runner.attach(instance, echo);
  runner.start();
  // Announced only once the watches stand and the run started, so that
  // nothing made after the line can be missed.
  showLine("Watching " + runner.watchedFolder());
  watch.watchForStopSignals([&runner] { runner.requestStop(); });
  if (!runner.run()) rc = 1;
  // From here on nothing may call into the plug-in from the side.
  watch.endStopSignalWatch();
  if (quit) quit->set();
  // Held by another process to the end, the history commits nothing and
  // cannot be read: the close says what it could not record.
  zt::os::setLastError(zt::os::kErrorSuccess);
  if (endRun() == 0 || zt::os::lastError() != zt::os::kErrorLockViolation) {
    runner.confirmRecorded();
    echo.showNew();
  }
  return rc;
}

// Loads the plug-in's instance with the task's settings and runs it; a run
// the plug-in cannot work in is ended at once. 0 when it ended cleanly.
int runPlugin(zt::os::FileWatch& watch, zt::PluginModule& plugin, zt::CTaskConfig& config,
              zt::host::EventSelection& selection, zt::host::TaskRunner& runner,
              const std::string& history, zt::os::Event* quit) {
  const auto& x = plugin.exports();
  const std::string configPath = config.configFile();
  int rc = 0;
  bool ended = false;
  PluginInstance instance = plugin.newInstance(kLoadModeRun);
  if (!instance) {
    rc = fail("The plug-in could not create its instance");
  } else if (x.loadConfiguration(instance, configPath.c_str(), kSection, &config) != 0) {
    rc = fail("The plug-in cannot work: " + eventErrorText(x, instance));
  } else {
    excludePluginOutput(selection, config);
    for (const auto& filter : selection.ignoredFilters()) {
      showLine("Not applied (unknown test): " + filter);
    }
    rc = watchUntilStopped(watch, runner, instance, history, quit);
    ended = true;
  }
  if (!ended) endRun();
  if (instance) x.beforeUnload(instance);
  return rc;
}

// Runs the loaded plug-in's task until a stop signal: 0 when it ended cleanly.
// The tree is watched before the run is started, so that nothing made while
// the start waits for the history is missed; the run is started before the
// plug-in loads its settings, so that what it says meanwhile is part of it.
int runTask(zt::os::FileWatch& watch, zt::PluginModule& plugin, const std::string& task,
            zt::CTaskConfig& config) {
  const std::string taskDir = zt::getConfigDirectory() + task;
  std::unique_ptr<zt::os::LockFile> running;
  std::string error;
  if (!claimTaskFolder(task, taskDir, running, error)) return fail(error);
  auto quit = zt::os::Event::create("", true, false, nullptr);  // unnamed: this host's own
  zt::host::EventSelection selection(config);
  excludeTaskFolder(selection, config, taskDir);
  // Without history (no-history mode) a start after a crash gives nothing again.
  const std::string syncPoint = zt::noHistoryFileExists() ? "" : taskDir + "/ztrun.syncpoint";
  zt::host::TaskRunner runner(
      watch, {plugin, config, selection, taskDir + "/trigger", quit.get(), syncPoint});
  if (!runner.watch(error)) return fail(error);

  using RunStart = zt::host::TaskRunner::RunStart;
  const std::string history = taskDir + "/history.db";
  switch (startRun(runner, task, history, syncPoint, error)) {
    case RunStart::kStarted:
      break;
    case RunStart::kStopped:
      closeDatabase();
      return 0;
    case RunStart::kBusy:
    case RunStart::kFailed:
      closeDatabase();
      return fail(error.empty() ? std::string("Cannot watch for changes: ") + zt::getLastErrorText()
                                : error);
  }
  if (quit) setGlobalQuitHandle(toEventHandle(quit.get()));
  const int rc = runPlugin(watch, plugin, config, selection, runner, history, quit.get());
  setGlobalQuitHandle(nullptr);
  closeDatabase();
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader of the terminal that goes away fails the writes instead of ending
  // the host, without holding the signal back around every line.
  zt::os::ignorePipeSignal();
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  if (!zt::takeConfigDirectoryOption(args, error)) return fail(error);
  const bool configureOnly = args.size() == 2 && args[0] == "--configure";
  if (!configureOnly && args.size() != 1) return usage();
  const std::string task = args.back();
  if (task.empty() || task[0] == '-' || task.find('/') != std::string::npos) return usage();
  // Made before any thread starts, so that every thread leaves the stop
  // signals to the watch. A settings dialog keeps the usual ones: Ctrl+C ends it.
  std::optional<zt::os::FileWatch> watch;
  if (!configureOnly) watch.emplace();

  // Without a configuration folder the task's name would be read as a file
  // of the working folder.
  const std::string configDir = zt::getConfigDirectory();
  if (configDir.empty()) {
    return fail("No task " + task + ": " + zt::describeConfigDirectory());
  }
  const std::string configPath = configDir + task + ".config";
  if (!zt::os::pathExists(configPath)) {
    return fail("No task " + task + " in " + configDir + " (no " + configPath + ")");
  }
  zt::CTaskConfig config;
  // Only a regular file (or a link to one) holds settings: a FIFO would be
  // read as a task of defaults, a folder not at all.
  if (zt::os::pathExists(configPath) && !zt::os::isRegularFile(configPath)) {
    return fail("Cannot read the task settings " + configPath + ": not a regular file");
  }
  if (!config.Read(configPath)) return fail("Cannot read the task settings " + configPath);
  // Plug-ins come from the plug-ins folder only.
  if (config.plugin().empty() || config.plugin().find('/') != std::string::npos) {
    return fail("No plug-in named \"" + config.plugin() + "\" in the plug-ins folder");
  }
  zt::PluginModule plugin;
  const std::string pluginPath =
      zt::getPluginsDirectory() + config.plugin() + zt::os::kModuleSuffix;
  if (!plugin.load(pluginPath)) {
    return fail("Cannot load the plug-in " + pluginPath + ": " + plugin.errorText());
  }
  const auto& x = plugin.exports();
  if (!x.afterLoad || !x.loadConfiguration || !x.beforeUnload) {
    return fail(pluginPath + " is not a plug-in");
  }
  if (configureOnly) return configureTask(plugin, task, configPath);
  return runTask(*watch, plugin, task, config);
}
