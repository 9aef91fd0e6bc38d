// The multi-plug-in runner: one task runs several plug-ins, each a subtask
// with its own settings, event selection, file masks and retries, for every
// new or changed file.

#include "platform/la/Localisation.h"
#include "plugins/frame/ExportGuard.h"
#include "plugins/frame/PluginHelpers.h"
#include "plugins/ztopMultiPlugin/MultiPluginInstance.h"

namespace {

using zt::callInstance;
using zt::MultiPluginInstance;

constexpr char kPluginName[] = "ztopMultiPlugin";

std::string purpose() { return LaGetStr("Run multiple SubTasks.\n"); }

}  // namespace

ZT_PLUGIN_EXPORT void about() {
  zt::guardCall([] { zt::showAbout(kPluginName, ZT_BUILD_STAMP, purpose()); });
}

ZT_PLUGIN_EXPORT PluginInstance afterLoad(int, int, int, LoadMode) {
  return zt::newPluginInstance<MultiPluginInstance>(
      zt::pluginAboutText(kPluginName, ZT_BUILD_STAMP, purpose()));
}

// Each subtask's beforeUnload, then its module is closed.
ZT_PLUGIN_EXPORT int beforeUnload(PluginInstance instance) {
  return zt::deletePluginInstance(instance);
}

ZT_PLUGIN_EXPORT int notStandard() { return 1; }

ZT_PLUGIN_EXPORT int loadConfiguration(PluginInstance instance, const char* configPath,
                                       const char* section, zt::CTaskConfig* task) {
  return callInstance(instance, &MultiPluginInstance::loadConfiguration, configPath, section, task);
}

ZT_PLUGIN_EXPORT int configure(PluginInstance instance, const char* configPath,
                               const char* section) {
  return callInstance(instance, &MultiPluginInstance::configure, configPath, section);
}

ZT_PLUGIN_EXPORT int eventFILENEW(PluginInstance instance, const char* monitoredDir,
                                  const char* path) {
  return callInstance(instance, &MultiPluginInstance::fileEvent, kEventFileNew, monitoredDir, path);
}

ZT_PLUGIN_EXPORT int eventFILECHNG(PluginInstance instance, const char* monitoredDir,
                                   const char* path) {
  return callInstance(instance, &MultiPluginInstance::fileEvent, kEventFileChange, monitoredDir,
                      path);
}

// May come on any thread while an event runs.
ZT_PLUGIN_EXPORT int abortNow(PluginInstance instance) {
  return callInstance(instance, &MultiPluginInstance::abort);
}

// At most 511 characters.
ZT_PLUGIN_EXPORT int getEventErrorMessage(PluginInstance instance, char* out) {
  return zt::copyEventErrorMessage(instance, out, kEventErrorBufferSize - 1, false);
}
