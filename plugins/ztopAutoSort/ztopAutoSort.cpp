// The sort plug-in: copies each new or changed file to the targets of an
// ordered list of rules and retries the copies that failed.

#include "platform/la/Localisation.h"
#include "plugins/frame/ExportGuard.h"
#include "plugins/frame/PluginHelpers.h"
#include "plugins/ztopAutoSort/SortInstance.h"
#include "plugins/ztopAutoSort/SortRulesView.h"

namespace {

using zt::callInstance;
using zt::SortInstance;

constexpr char kPluginName[] = "ztopAutoSort";

std::string purpose() { return LaGetStr("\nAutomatically Sort files.\n"); }

}  // namespace

ZT_PLUGIN_EXPORT void about() {
  zt::guardCall([] { zt::showAbout(kPluginName, ZT_BUILD_STAMP, purpose()); });
}

ZT_PLUGIN_EXPORT PluginInstance afterLoad(int, int, int, LoadMode) {
  return zt::newPluginInstance<SortInstance>(
      zt::pluginAboutText(kPluginName, ZT_BUILD_STAMP, purpose()));
}

ZT_PLUGIN_EXPORT int beforeUnload(PluginInstance instance) {
  return zt::deletePluginInstance(instance);
}

// The rule list edits a copy of the settings just read; only Next writes
// them and hands them to the instance.
ZT_PLUGIN_EXPORT int configure(PluginInstance instance, const char* configPath,
                               const char* section) {
  return zt::withInstance<SortInstance>(
      instance,
      [](SortInstance& sort, const char* file, const char* name) {
        sort.readSettings(file, name);
        return zt::runSortRulesDialog(file, name, sort.settings()) == 0
                   ? static_cast<int>(kPluginDone)
                   : static_cast<int>(kPluginFailed);
      },
      configPath, section);
}

ZT_PLUGIN_EXPORT int loadConfiguration(PluginInstance instance, const char* configPath,
                                       const char* section, zt::CTaskConfig* task) {
  return callInstance(instance, &SortInstance::loadConfiguration, configPath, section, task);
}

ZT_PLUGIN_EXPORT int eventFILENEW(PluginInstance instance, const char* monitoredDir,
                                  const char* path) {
  return callInstance(instance, &SortInstance::fileChanged, monitoredDir, path);
}

ZT_PLUGIN_EXPORT int eventFILECHNG(PluginInstance instance, const char* monitoredDir,
                                   const char* path) {
  return callInstance(instance, &SortInstance::fileChanged, monitoredDir, path);
}

// 30 when idle, 1 after a retry that worked, 10 after one that failed.
ZT_PLUGIN_EXPORT int timerFunc(PluginInstance instance) {
  return callInstance(instance, &SortInstance::timerFunc);
}

ZT_PLUGIN_EXPORT int supportsFileSecurity() { return 1; }
