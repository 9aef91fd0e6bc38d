// ztrun: runs one task in the foreground, the way the monitoring host does,
// until SIGINT or SIGTERM; or shows its plug-in's settings dialog.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/EventSelection.h"
#include "host/HistoryEcho.h"
#include "host/TaskRunner.h"
#include "host/Terminal.h"
#include "platform/os/Executable.h"
#include "platform/os/FileWatch.h"
#include "platform/os/Module.h"
#include "platform/os/NamedObjects.h"
#include "platform/os/Profile.h"
#include "plugins/PluginModule.h"
#include "ztLib/Directories.h"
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

int usage() {
  std::fprintf(stderr,
               "usage: ztrun [--config-dir DIR] TASK\n"
               "       ztrun [--config-dir DIR] --configure TASK\n");
  return 1;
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
  if (getCommData("DO_NOT_MONITOR", text, sizeof text) == 0) out.folder = text;
  text[0] = '\0';
  if (getCommData("DO_NOT_MONITOR_SUB", text, sizeof text) == 0) {
    out.withSubfolders = std::strcmp(text, "1") == 0;
  }
  text[0] = '\0';
  if (getCommData("DO_NOT_MONITOR_MSG", text, sizeof text) == 0) out.message = oneLine(text);
  delCommData("DO_NOT_MONITOR");
  delCommData("DO_NOT_MONITOR_SUB");
  delCommData("DO_NOT_MONITOR_MSG");
  return out;
}

// Shows the plug-in's settings dialog for the task, as the Control Center
// does: 0 when the settings were saved. The folder the plug-in then says it
// writes into becomes one of the task's excluded folders, so that a run of
// the task never watches its own output.
int configureTask(zt::PluginModule& plugin, const std::string& configPath) {
  const auto& x = plugin.exports();
  if (!x.configure) {
    std::fprintf(stderr, "The plug-in has no settings dialog\n");
    return 1;
  }
  PluginInstance instance = x.afterLoad(4, 0, 100, kLoadModeDesign);
  if (!instance) {
    std::fprintf(stderr, "The plug-in could not create its instance\n");
    return 1;
  }
  const int result = x.configure(instance, configPath.c_str(), kSection);
  x.beforeUnload(instance);
  const PluginOutput output = takePluginOutput();
  if (result != 0) {
    showLine("Settings not saved");
    return 1;
  }
  if (output.folder.empty()) {
    zt::os::deleteProfileKey(configPath, kExcludeSection, kPluginOutputKey);
    zt::os::deleteProfileKey(configPath, kExcludeSection, kPluginOutputSubKey);
  } else {
    showLine("Not to be watched: " + output.folder +
             (output.message.empty() ? "" : ": " + output.message));
    if (!zt::os::writeProfileString(configPath, kExcludeSection, kPluginOutputKey, output.folder) ||
        !zt::os::writeProfileString(configPath, kExcludeSection, kPluginOutputSubKey,
                                    output.withSubfolders ? "1" : "0")) {
      std::fprintf(stderr, "Cannot keep the folder among the task's exclusions in %s\n",
                   configPath.c_str());
      return 1;
    }
  }
  showLine("Settings saved");
  return 0;
}

std::string eventErrorText(const zt::PluginExports& x, PluginInstance instance) {
  char text[kEventErrorBufferSize] = {};
  if (x.getEventErrorMessage) x.getEventErrorMessage(instance, text);
  text[kEventErrorBufferSize - 1] = '\0';
  return text;
}

// Runs the loaded plug-in's task until a stop signal: 0 when it ended cleanly.
int runTask(zt::os::FileWatch& watch, zt::PluginModule& plugin, const std::string& task,
            zt::CTaskConfig& config) {
  if (openDatabase(task.c_str()) != 0) {
    if (createDatabase(task.c_str()) != 0 || openDatabase(task.c_str()) != 0) {
      std::fprintf(stderr, "Cannot open the history database of %s\n", task.c_str());
      return 1;
    }
  }
  auto quit = zt::os::Event::create("", true, false, nullptr);
  if (quit) setGlobalQuitHandle(toEventHandle(quit.get()));

  const auto& x = plugin.exports();
  const std::string configPath = config.configFile();
  int rc = 0;
  PluginInstance instance = x.afterLoad(4, 0, 100, kLoadModeRun);
  if (!instance) {
    std::fprintf(stderr, "The plug-in could not create its instance\n");
    rc = 1;
  } else if (x.loadConfiguration(instance, configPath.c_str(), kSection, &config) != 0) {
    std::fprintf(stderr, "The plug-in cannot work: %s\n", eventErrorText(x, instance).c_str());
    rc = 1;
  } else {
    zt::host::EventSelection selection(config);
    const PluginOutput output = takePluginOutput();
    if (!output.folder.empty()) selection.exclude(output.folder, output.withSubfolders);
    for (const auto& filter : selection.ignoredFilters()) {
      showLine("Not applied (unknown test): " + filter);
    }
    const std::string taskDir = zt::getConfigDirectory() + task;
    zt::host::HistoryEcho echo(taskDir + "/history.db");
    zt::host::TaskRunner runner(
        watch, {plugin, instance, config, selection, taskDir + "/trigger", quit.get(), echo});
    newRun();
    std::string error;
    // Announced only once the watches stand, so that nothing made after the
    // line can be missed.
    if (!runner.start(error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      rc = 1;
    } else {
      showLine("Watching " + runner.watchedFolder());
      watch.watchForStopSignals([&runner] { runner.requestStop(); });
      if (!runner.run()) rc = 1;
      // From here on nothing may call into the plug-in from the side.
      watch.endStopSignalWatch();
    }
    if (quit) quit->set();
    endRun();
    echo.showNew();
  }
  if (instance) x.beforeUnload(instance);
  setGlobalQuitHandle(nullptr);
  closeDatabase();
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "--config-dir") {
    std::error_code ec;
    if (args[1].empty() || !fs::is_directory(args[1], ec)) {
      std::fprintf(stderr, "No such configuration folder: %s\n", args[1].c_str());
      return 1;
    }
    zt::os::setConfigDirectoryOverride(fs::absolute(args[1], ec).string());
    args.erase(args.begin(), args.begin() + 2);
  }
  const bool configureOnly = args.size() == 2 && args[0] == "--configure";
  if (!configureOnly && args.size() != 1) return usage();
  const std::string task = args.back();
  if (task.empty() || task[0] == '-') return usage();
  // Made before any thread starts, so that every thread leaves the stop
  // signals to the watch.
  zt::os::FileWatch watch;

  const std::string configPath = zt::getConfigDirectory() + task + ".config";
  zt::CTaskConfig config;
  if (!config.Read(configPath)) {
    std::fprintf(stderr, "Cannot read the task settings %s\n", configPath.c_str());
    return 1;
  }
  // Plug-ins come from the plug-ins folder only.
  if (config.plugin().empty() || config.plugin().find('/') != std::string::npos) {
    std::fprintf(stderr, "No plug-in named \"%s\" in the plug-ins folder\n",
                 config.plugin().c_str());
    return 1;
  }
  zt::PluginModule plugin;
  const std::string pluginPath =
      zt::getPluginsDirectory() + config.plugin() + zt::os::kModuleSuffix;
  if (!plugin.load(pluginPath)) {
    std::fprintf(stderr, "Cannot load the plug-in %s: %s\n", pluginPath.c_str(),
                 plugin.errorText().c_str());
    return 1;
  }
  const auto& x = plugin.exports();
  if (!x.afterLoad || !x.loadConfiguration || !x.beforeUnload) {
    std::fprintf(stderr, "%s is not a plug-in\n", pluginPath.c_str());
    return 1;
  }
  if (configureOnly) return configureTask(plugin, configPath);
  return runTask(watch, plugin, task, config);
}
