// The copy plug-in: copies every new or changed file of a task to a target
// folder or to a path built from a template, and mirrors deletions, renames
// and new folders in the target folder.

#include "plugins/frame/ExportGuard.h"
#include "plugins/frame/PluginHelpers.h"
#include "plugins/ztopAutoCopy/CopyInstance.h"
#include "plugins/ztopAutoCopy/CopySettingsView.h"

namespace {

using zt::callInstance;
using zt::CopyInstance;

// Both constants feed the about box and the about text that each instance is built with.
constexpr char kPluginName[] = "ztopAutoCopy";
constexpr char kPurpose[] = "Automatically copy new and changed files.";

}  // namespace

// Needs no instance: the box is built from the constants and the build stamp alone, and guardCall
// runs the lambda that shows it.
ZT_PLUGIN_EXPORT void about() {
  zt::guardCall([] { zt::showAbout(kPluginName, ZT_BUILD_STAMP, kPurpose); });
}

// The three ints and the load mode are ignored; the returned handle is what every later export
// receives until beforeUnload gives it to deletePluginInstance.
ZT_PLUGIN_EXPORT PluginInstance afterLoad(int, int, int, LoadMode) {
  return zt::newPluginInstance<CopyInstance>(
      zt::pluginAboutText(kPluginName, ZT_BUILD_STAMP, kPurpose));
}

ZT_PLUGIN_EXPORT int beforeUnload(PluginInstance instance) {
  return zt::deletePluginInstance(instance);
}

// The dialog writes the section itself.
ZT_PLUGIN_EXPORT int configure(PluginInstance instance, const char* configPath,
                               const char* section) {
  // runCopySettingsDialog is handed over as a function for configureWithDialog to call on this
  // instance's config path and section.
  return zt::configureWithDialog<CopyInstance>(instance, configPath, section,
                                               zt::runCopySettingsDialog);
}

ZT_PLUGIN_EXPORT int loadConfiguration(PluginInstance instance, const char* configPath,
                                       const char* section, zt::CTaskConfig* task) {
  // callInstance forwards the arguments to the named member of the instance behind the handle and
  // returns its int result.
  return callInstance(instance, &CopyInstance::loadConfiguration, configPath, section, task);
}

ZT_PLUGIN_EXPORT int eventFILECHNG(PluginInstance instance, const char* monitoredDir,
                                   const char* path) {
  // A changed file is copied exactly as a new one is: FILECHNG and FILENEW both go to fileChanged.
  return callInstance(instance, &CopyInstance::fileChanged, monitoredDir, path);
}

ZT_PLUGIN_EXPORT int eventFILENEW(PluginInstance instance, const char* monitoredDir,
                                  const char* path) {
  return callInstance(instance, &CopyInstance::fileChanged, monitoredDir, path);
}

ZT_PLUGIN_EXPORT int eventFILEDEL(PluginInstance instance, const char* monitoredDir,
                                  const char* path) {
  // A deletion in the watched folder goes to fileDeleted, which mirrors it in the target folder.
  return callInstance(instance, &CopyInstance::fileDeleted, monitoredDir, path);
}

ZT_PLUGIN_EXPORT int eventFILEREN(PluginInstance instance, const char* monitoredDir,
                                  const char* oldPath, const char* newPath) {
  // The old and new names are passed in that order, for the rename to be mirrored in the target
  // folder.
  return callInstance(instance, &CopyInstance::fileRenamed, monitoredDir, oldPath, newPath);
}

ZT_PLUGIN_EXPORT int eventDIRNEW(PluginInstance instance, const char* monitoredDir,
                                 const char* path) {
  // A new folder goes to directoryCreated, which mirrors it in the target folder.
  return callInstance(instance, &CopyInstance::directoryCreated, monitoredDir, path);
}

ZT_PLUGIN_EXPORT int eventDIRREN(PluginInstance instance, const char* monitoredDir,
                                 const char* oldPath, const char* newPath) {
  return callInstance(instance, &CopyInstance::directoryRenamed, monitoredDir, oldPath, newPath);
}

// Zero-filled, at most 511 characters.
ZT_PLUGIN_EXPORT int getEventErrorMessage(PluginInstance instance, char* out) {
  // One less than the buffer size is passed as the limit.
  return zt::copyEventErrorMessage(instance, out, kEventErrorBufferSize - 1, true);
}

// Returns 1 to say the plug-in can be used under multi; calledByMulti then marks each such
// instance.
ZT_PLUGIN_EXPORT int supportsMulti() { return 1; }

ZT_PLUGIN_EXPORT int supportsFileSecurity() { return 1; }

ZT_PLUGIN_EXPORT void calledByMulti(PluginInstance instance) { zt::markCalledByMulti(instance); }
