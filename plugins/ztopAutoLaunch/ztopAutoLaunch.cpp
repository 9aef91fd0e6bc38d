// The program launcher: starts a configured program for every event of its
// task, with the event's values in its parameters and environment.

#include "plugins/frame/ExportGuard.h"
#include "plugins/frame/PluginHelpers.h"
#include "plugins/ztopAutoLaunch/LaunchInstance.h"
#include "plugins/ztopAutoLaunch/LaunchSettingsView.h"

namespace {

using zt::LaunchInstance;
using zt::withInstance;

// The name, build stamp and purpose make up both the About box and the about text that each
// instance keeps.
constexpr char kPluginName[] = "ztopAutoLaunch";
constexpr char kPurpose[] = "Automatically Start any Program.";

// The five path events share this helper. The reason travels in the lambda's capture while dir and
// path pass through withInstance, so each export differs only in the event name it gives.
int fileEvent(PluginInstance instance, const char* reason, const char* dir, const char* path) {
  return withInstance<LaunchInstance>(
      instance,
      [reason](LaunchInstance& l, const char* d, const char* p) {
        return l.fileEvent(reason, d, p);
      },
      dir, path);
}

// This is fileEvent's counterpart for the two rename events; the old and new paths both pass
// through withInstance.
int renameEvent(PluginInstance instance, const char* reason, const char* dir, const char* oldPath,
                const char* newPath) {
  return withInstance<LaunchInstance>(
      instance,
      [reason](LaunchInstance& l, const char* d, const char* o, const char* n) {
        return l.renameEvent(reason, d, o, n);
      },
      dir, oldPath, newPath);
}

}  // namespace

ZT_PLUGIN_EXPORT void about() {
  // About has no instance, so it builds its box from the constants alone.
  zt::guardCall([] { zt::showAbout(kPluginName, ZT_BUILD_STAMP, kPurpose); });
}

// The three numbers and the load mode are not used here. Each load creates a new LaunchInstance
// that holds its about text.
ZT_PLUGIN_EXPORT PluginInstance afterLoad(int, int, int, LoadMode) {
  return zt::newPluginInstance<LaunchInstance>(
      zt::pluginAboutText(kPluginName, ZT_BUILD_STAMP, kPurpose));
}

ZT_PLUGIN_EXPORT int beforeUnload(PluginInstance instance) {
  return zt::deletePluginInstance(instance);
}

ZT_PLUGIN_EXPORT int configure(PluginInstance instance, const char* configPath,
                               const char* section) {
  // Opens the launcher's settings dialog for this file and section through
  // runLaunchSettingsDialog.
  return zt::configureWithDialog<LaunchInstance>(instance, configPath, section,
                                                 zt::runLaunchSettingsDialog);
}

ZT_PLUGIN_EXPORT int loadConfiguration(PluginInstance instance, const char* configPath,
                                       const char* section, zt::CTaskConfig* task) {
  return zt::callInstance(instance, &LaunchInstance::loadConfiguration, configPath, section, task);
}

ZT_PLUGIN_EXPORT int eventFILENEW(PluginInstance instance, const char* dir, const char* path) {
  return fileEvent(instance, "FILENEW", dir, path);
}

ZT_PLUGIN_EXPORT int eventFILECHNG(PluginInstance instance, const char* dir, const char* path) {
  return fileEvent(instance, "FILECHNG", dir, path);
}

ZT_PLUGIN_EXPORT int eventFILEDEL(PluginInstance instance, const char* dir, const char* path) {
  return fileEvent(instance, "FILEDEL", dir, path);
}

ZT_PLUGIN_EXPORT int eventDIRNEW(PluginInstance instance, const char* dir, const char* path) {
  return fileEvent(instance, "DIRNEW", dir, path);
}

ZT_PLUGIN_EXPORT int eventDIRDEL(PluginInstance instance, const char* dir, const char* path) {
  return fileEvent(instance, "DIRDEL", dir, path);
}

ZT_PLUGIN_EXPORT int eventFILEREN(PluginInstance instance, const char* dir, const char* oldPath,
                                  const char* newPath) {
  return renameEvent(instance, "FILEREN", dir, oldPath, newPath);
}

ZT_PLUGIN_EXPORT int eventDIRREN(PluginInstance instance, const char* dir, const char* oldPath,
                                 const char* newPath) {
  return renameEvent(instance, "DIRREN", dir, oldPath, newPath);
}

ZT_PLUGIN_EXPORT int eventQUIET(PluginInstance instance, const char* dir) {
  // A QUIET event has no file, so only the watched folder reaches the instance's quiet.
  return zt::callInstance(instance, &LaunchInstance::quiet, dir);
}

// Zero-filled, at most 511 characters.
ZT_PLUGIN_EXPORT int getEventErrorMessage(PluginInstance instance, char* out) {
  // Passes one less than the buffer size, which leaves room for the terminating zero within
  // kEventErrorBufferSize.
  return zt::copyEventErrorMessage(instance, out, kEventErrorBufferSize - 1, true);
}

// Returning 1 allows the plug-in to run under the multi-plug-in runner; calledByMulti then marks
// the instance as running that way.
ZT_PLUGIN_EXPORT int supportsMulti() { return 1; }

ZT_PLUGIN_EXPORT void calledByMulti(PluginInstance instance) { zt::markCalledByMulti(instance); }
