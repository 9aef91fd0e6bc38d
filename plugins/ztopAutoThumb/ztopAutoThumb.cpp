// The thumbnail plug-in: a small copy of every new, changed or renamed
// picture of the watched folder, in a target folder.

#include "plugins/frame/ExportGuard.h"
#include "plugins/frame/PluginHelpers.h"
#include "plugins/ztopAutoThumb/ThumbInstance.h"
#include "plugins/ztopAutoThumb/ThumbView.h"

namespace {

using zt::callInstance;
using zt::ThumbInstance;

constexpr char kPluginName[] = "ztopAutoThumb";
constexpr char kPurpose[] = "Automatically create thumbnails.";

}  // namespace

ZT_PLUGIN_EXPORT void about() {
  zt::guardCall([] { zt::showAbout(kPluginName, ZT_BUILD_STAMP, kPurpose); });
}

// The three ints and the load mode are ignored; each load gets a new ThumbInstance that carries
// its about text.
ZT_PLUGIN_EXPORT PluginInstance afterLoad(int, int, int, LoadMode) {
  return zt::newPluginInstance<ThumbInstance>(
      zt::pluginAboutText(kPluginName, ZT_BUILD_STAMP, kPurpose));
}

ZT_PLUGIN_EXPORT int beforeUnload(PluginInstance instance) {
  return zt::deletePluginInstance(instance);
}

ZT_PLUGIN_EXPORT int configure(PluginInstance instance, const char* configPath,
                               const char* section) {
  // Configuration goes through runThumbDialog via configureWithDialog, typed to ThumbInstance.
  return zt::configureWithDialog<ThumbInstance>(instance, configPath, section, zt::runThumbDialog);
}

ZT_PLUGIN_EXPORT int loadConfiguration(PluginInstance instance, const char* configPath,
                                       const char* section, zt::CTaskConfig* task) {
  return callInstance(instance, &ThumbInstance::loadConfiguration, configPath, section, task);
}

// FILENEW and FILECHNG both reach fileChanged, so a new picture and a changed one are handled the
// same way.
ZT_PLUGIN_EXPORT int eventFILENEW(PluginInstance instance, const char* monitoredDir,
                                  const char* path) {
  return callInstance(instance, &ThumbInstance::fileChanged, monitoredDir, path);
}

ZT_PLUGIN_EXPORT int eventFILECHNG(PluginInstance instance, const char* monitoredDir,
                                   const char* path) {
  return callInstance(instance, &ThumbInstance::fileChanged, monitoredDir, path);
}

ZT_PLUGIN_EXPORT int eventFILEREN(PluginInstance instance, const char* monitoredDir,
                                  const char* oldPath, const char* newPath) {
  // A rename passes both the old and the new path to fileRenamed.
  return callInstance(instance, &ThumbInstance::fileRenamed, monitoredDir, oldPath, newPath);
}

ZT_PLUGIN_EXPORT int getEventErrorMessage(PluginInstance instance, char* buffer) {
  // The message is copied with 500 and false as the arguments to copyEventErrorMessage.
  return zt::copyEventErrorMessage(instance, buffer, 500, false);
}

// Both support flags are constant 1, with no dependence on the instance.
ZT_PLUGIN_EXPORT int supportsFileSecurity() { return 1; }

ZT_PLUGIN_EXPORT int supportsMulti() { return 1; }

ZT_PLUGIN_EXPORT void calledByMulti(PluginInstance instance) { zt::markCalledByMulti(instance); }
