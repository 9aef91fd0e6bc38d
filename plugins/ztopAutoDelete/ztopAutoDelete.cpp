// The delete plug-in: deletes every file it hears of and removes empty
// folders.

#include "plugins/frame/ExportGuard.h"
#include "plugins/frame/PluginHelpers.h"
#include "plugins/ztopAutoDelete/DeleteInstance.h"
#include "plugins/ztopAutoDelete/DeleteSettingsView.h"

namespace {

using zt::callInstance;
using zt::DeleteInstance;

// Both constants feed the about box and the about text that each instance is built with.
constexpr char kPluginName[] = "ztopAutoDelete";
constexpr char kPurpose[] = "Automatically delete files.";

}  // namespace

// Needs no instance: the box is built from the constants and the build stamp alone.
ZT_PLUGIN_EXPORT void about() {
  zt::guardCall([] { zt::showAbout(kPluginName, ZT_BUILD_STAMP, kPurpose); });
}

// The three ints and the load mode are ignored; the returned handle is what every later export
// receives until beforeUnload gives it to deletePluginInstance.
ZT_PLUGIN_EXPORT PluginInstance afterLoad(int, int, int, LoadMode) {
  return zt::newPluginInstance<DeleteInstance>(
      zt::pluginAboutText(kPluginName, ZT_BUILD_STAMP, kPurpose));
}

ZT_PLUGIN_EXPORT int beforeUnload(PluginInstance instance) {
  return zt::deletePluginInstance(instance);
}

ZT_PLUGIN_EXPORT int configure(PluginInstance instance, const char* configPath,
                               const char* section) {
  // runDeleteSettingsDialog shows the delete view, whose Next writes the removeFolders flag to the
  // section.
  return zt::configureWithDialog<DeleteInstance>(instance, configPath, section,
                                                 zt::runDeleteSettingsDialog);
}

ZT_PLUGIN_EXPORT int loadConfiguration(PluginInstance instance, const char* configPath,
                                       const char* section, zt::CTaskConfig* task) {
  // callInstance forwards the arguments to the named member of the instance behind the handle and
  // returns its int result.
  return callInstance(instance, &DeleteInstance::loadConfiguration, configPath, section, task);
}

ZT_PLUGIN_EXPORT int eventFILENEW(PluginInstance instance, const char* monitoredDir,
                                  const char* path) {
  return callInstance(instance, &DeleteInstance::fileChanged, monitoredDir, path);
}

// A changed file is deleted exactly as a new one is: FILENEW and FILECHNG both go to fileChanged.
ZT_PLUGIN_EXPORT int eventFILECHNG(PluginInstance instance, const char* monitoredDir,
                                   const char* path) {
  return callInstance(instance, &DeleteInstance::fileChanged, monitoredDir, path);
}

ZT_PLUGIN_EXPORT int eventDIRNEW(PluginInstance instance, const char* monitoredDir,
                                 const char* path) {
  // directoryCreated removes the new folder only when it holds nothing, and otherwise leaves a
  // note.
  return callInstance(instance, &DeleteInstance::directoryCreated, monitoredDir, path);
}

ZT_PLUGIN_EXPORT int validateConfig(PluginInstance instance, ConfigPage page, zt::CTaskConfig* task,
                                    int entering, char* out) {
  // Only on entering the events page is a note written into out, with kValidateNote; any other
  // page, or leaving, returns kValidateNothing and leaves out untouched.
  return callInstance(instance, &DeleteInstance::validateConfig, page, task, entering, out);
}

// Returns 1 to say the plug-in can be used under multi; calledByMulti then marks each such
// instance.
ZT_PLUGIN_EXPORT int supportsMulti() { return 1; }

ZT_PLUGIN_EXPORT void calledByMulti(PluginInstance instance) { zt::markCalledByMulti(instance); }
