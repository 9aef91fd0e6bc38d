// The S3 plug-in: uploads every new or changed file of a task to a bucket of
// S3 or of an S3-compatible server, under a key made from a template.

#include "plugins/frame/ExportGuard.h"
#include "plugins/frame/PluginHelpers.h"
#include "plugins/ztopUploadS3/S3Instance.h"
#include "plugins/ztopUploadS3/S3SettingsView.h"

namespace {

using zt::callInstance;
using zt::S3Instance;

constexpr char kPluginName[] = "ztopUploadS3";
constexpr char kPurpose[] = "Automatically Upload Files to Amazon S3.";

}  // namespace

ZT_PLUGIN_EXPORT void about() {
  zt::guardCall([] { zt::showAbout(kPluginName, ZT_BUILD_STAMP, kPurpose); });
}

ZT_PLUGIN_EXPORT PluginInstance afterLoad(int, int, int, LoadMode) {
  return zt::newPluginInstance<S3Instance>(
      zt::pluginAboutText(kPluginName, ZT_BUILD_STAMP, kPurpose));
}

ZT_PLUGIN_EXPORT int beforeUnload(PluginInstance instance) {
  return zt::deletePluginInstance(instance);
}

ZT_PLUGIN_EXPORT int loadConfiguration(PluginInstance instance, const char* configPath,
                                       const char* section, zt::CTaskConfig* task) {
  return callInstance(instance, &S3Instance::loadConfiguration, configPath, section, task);
}

// The settings dialog writes the section itself.
ZT_PLUGIN_EXPORT int configure(PluginInstance instance, const char* configPath,
                               const char* section) {
  return zt::configureWithDialog<S3Instance>(instance, configPath, section,
                                             zt::runS3SettingsDialog);
}

ZT_PLUGIN_EXPORT int eventFILENEW(PluginInstance instance, const char* monitoredDir,
                                  const char* path) {
  return callInstance(instance, &S3Instance::fileNew, monitoredDir, path);
}

ZT_PLUGIN_EXPORT int eventFILECHNG(PluginInstance instance, const char* monitoredDir,
                                   const char* path) {
  return callInstance(instance, &S3Instance::fileChanged, monitoredDir, path);
}

// Zero-filled, at most 511 characters.
ZT_PLUGIN_EXPORT int getEventErrorMessage(PluginInstance instance, char* out) {
  return zt::copyEventErrorMessage(instance, out, kEventErrorBufferSize - 1, true);
}

ZT_PLUGIN_EXPORT int supportsMulti() { return 1; }

// Under the multi-plug-in runner it behaves the same.
ZT_PLUGIN_EXPORT void calledByMulti(PluginInstance) {}
