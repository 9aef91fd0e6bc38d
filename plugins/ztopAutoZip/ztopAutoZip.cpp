// The zip plug-in: puts each new or changed file into a zip named after it,
// or, in complete-directory mode, zips each folder that had new files once
// the task is quiet.

#include "plugins/frame/ExportGuard.h"
#include "plugins/frame/PluginHelpers.h"
#include "plugins/ztopAutoZip/ZipInstance.h"
#include "plugins/ztopAutoZip/ZipView.h"

namespace {

using zt::callInstance;
using zt::ZipInstance;

// The name the about box shows; it is also passed to pluginAboutText.
constexpr char kPluginName[] = "ztopAutoZip";
constexpr char kPurpose[] = "Automatically zip files.\n";

}  // namespace

// guardCall runs the about box through the helper's guard.
ZT_PLUGIN_EXPORT void about() {
  zt::guardCall([] { zt::showAbout(kPluginName, ZT_BUILD_STAMP, kPurpose); });
}

// The three ints and the load mode go unused. Each call creates a new ZipInstance that carries its
// about text.
ZT_PLUGIN_EXPORT PluginInstance afterLoad(int, int, int, LoadMode) {
  return zt::newPluginInstance<ZipInstance>(
      zt::pluginAboutText(kPluginName, ZT_BUILD_STAMP, kPurpose));
}

ZT_PLUGIN_EXPORT int beforeUnload(PluginInstance instance) {
  // Frees the instance that afterLoad returned.
  return zt::deletePluginInstance(instance);
}

// The dialog writes the section itself.
ZT_PLUGIN_EXPORT int configure(PluginInstance instance, const char* configPath,
                               const char* section) {
  // The settings dialog is run on behalf of the instance, and its result is what the host
  // receives.
  return zt::configureWithDialog<ZipInstance>(instance, configPath, section,
                                              zt::runZipSettingsDialog);
}

ZT_PLUGIN_EXPORT int loadConfiguration(PluginInstance instance, const char* configPath,
                                       const char* section, zt::CTaskConfig* task) {
  // callInstance forwards to the member function, and the host receives its result.
  return callInstance(instance, &ZipInstance::loadConfiguration, configPath, section, task);
}

ZT_PLUGIN_EXPORT int eventFILENEW(PluginInstance instance, const char* monitoredDir,
                                  const char* path) {
  return callInstance(instance, &ZipInstance::fileNew, monitoredDir, path);
}

ZT_PLUGIN_EXPORT int eventFILECHNG(PluginInstance instance, const char* monitoredDir,
                                   const char* path) {
  // The result of fileChanged is dropped, and the host always receives kPluginDone.
  callInstance(instance, &ZipInstance::fileChanged, monitoredDir, path);
  return kPluginDone;
}

ZT_PLUGIN_EXPORT int eventQUIET(PluginInstance instance, const char* monitoredDir) {
  return callInstance(instance, &ZipInstance::quiet, monitoredDir);
}

// Zero-filled, at most 511 characters.
ZT_PLUGIN_EXPORT int getEventErrorMessage(PluginInstance instance, char* out) {
  // One less than the buffer's size, leaving room for the final zero.
  return zt::copyEventErrorMessage(instance, out, kEventErrorBufferSize - 1, true);
}

// Returns 1, telling the host the plug-in supports multi use.
ZT_PLUGIN_EXPORT int supportsMulti() { return 1; }

// Passes the instance to markCalledByMulti.
ZT_PLUGIN_EXPORT void calledByMulti(PluginInstance instance) { zt::markCalledByMulti(instance); }
