// The sound plug-in: plays the configured sound file whenever a file is
// created, changed or deleted. It links nothing of the support library and
// writes no annotations.

#include "platform/la/Localisation.h"
#include "plugins/frame/ExportGuard.h"
#include "plugins/frame/PluginHelpers.h"
#include "plugins/ztopAutoWav/WavInstance.h"
#include "plugins/ztopAutoWav/WavView.h"

namespace {

using zt::callInstance;
using zt::WavInstance;

constexpr char kPluginName[] = "ztopAutoWav";
// Passed through LaGetStr at each use, so about and the about text show it localised.
constexpr char kPurpose[] = "Play a sound when new files arrive.\n";

// The folder and the file's path are ignored: every event plays the one configured sound and
// returns what playForEvent returns, which is always done.
int fileEvent(PluginInstance instance, const char*, const char*) {
  return callInstance(instance, &WavInstance::playForEvent);
}

}  // namespace

ZT_PLUGIN_EXPORT void about() {
  zt::guardCall([] { zt::showAbout(kPluginName, ZT_BUILD_STAMP, LaGetStr(kPurpose)); });
}

ZT_PLUGIN_EXPORT PluginInstance afterLoad(int, int, int, LoadMode) {
  // Building WavInstance also reads the sound device from common.ini, so a changed device takes
  // effect only for instances made afterwards.
  return zt::newPluginInstance<WavInstance>(
      zt::pluginAboutText(kPluginName, ZT_BUILD_STAMP, LaGetStr(kPurpose)));
}

// The instance's destructor stops the sound within the player's bound.
ZT_PLUGIN_EXPORT int beforeUnload(PluginInstance instance) {
  return zt::deletePluginInstance(instance);
}

ZT_PLUGIN_EXPORT int configure(PluginInstance instance, const char* configPath,
                               const char* section) {
  // runWavDialog returns 0 only when Next wrote the section.
  return zt::configureWithDialog<WavInstance>(instance, configPath, section, zt::runWavDialog);
}

ZT_PLUGIN_EXPORT int loadConfiguration(PluginInstance instance, const char* configPath,
                                       const char* section, zt::CTaskConfig* task) {
  // Reads only the sound file; an empty one makes every event silent.
  return callInstance(instance, &WavInstance::loadConfiguration, configPath, section, task);
}

ZT_PLUGIN_EXPORT int eventFILENEW(PluginInstance instance, const char* monitoredDir,
                                  const char* path) {
  return fileEvent(instance, monitoredDir, path);
}

// Changes and deletions sound the same as new files.
ZT_PLUGIN_EXPORT int eventFILECHNG(PluginInstance instance, const char* monitoredDir,
                                   const char* path) {
  return fileEvent(instance, monitoredDir, path);
}

ZT_PLUGIN_EXPORT int eventFILEDEL(PluginInstance instance, const char* monitoredDir,
                                  const char* path) {
  return fileEvent(instance, monitoredDir, path);
}
