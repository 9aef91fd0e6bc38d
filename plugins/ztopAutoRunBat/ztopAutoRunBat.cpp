// The batch plug-in: runs the task's script (zt.bat in the task's folder)
// once for every event, with the event in ZT_* variables, waiting for its
// output or not.

#include "plugins/frame/ExportGuard.h"
#include "plugins/frame/PluginHelpers.h"
#include "plugins/ztopAutoRunBat/RunBatInstance.h"
#include "plugins/ztopAutoRunBat/RunBatView.h"

namespace {

using zt::callInstance;
using zt::RunBatInstance;

// The name and purpose are shared by about(), which shows them, and afterLoad(), which builds each
// instance's about text from them with the build stamp.
constexpr char kPluginName[] = "ztopAutoRunBat";
constexpr char kPurpose[] = "Automatically run .bat files.";

}  // namespace

ZT_PLUGIN_EXPORT void about() {
  zt::guardCall([] { zt::showAbout(kPluginName, ZT_BUILD_STAMP, kPurpose); });
}

// The three version numbers and the load mode are ignored, so every instance starts the same way,
// whatever mode the host asks for.
ZT_PLUGIN_EXPORT PluginInstance afterLoad(int, int, int, LoadMode) {
  return zt::newPluginInstance<RunBatInstance>(
      zt::pluginAboutText(kPluginName, ZT_BUILD_STAMP, kPurpose));
}

ZT_PLUGIN_EXPORT int beforeUnload(PluginInstance instance) {
  return zt::deletePluginInstance(instance);
}

ZT_PLUGIN_EXPORT int configure(PluginInstance instance, const char* configPath,
                               const char* section) {
  // Uses runRunBatDialog as the settings dialog; the helper returns the result for the host.
  return zt::configureWithDialog<RunBatInstance>(instance, configPath, section,
                                                 zt::runRunBatDialog);
}

ZT_PLUGIN_EXPORT int loadConfiguration(PluginInstance instance, const char* configPath,
                                       const char* section, zt::CTaskConfig* task) {
  // The result of callInstance is dropped, so the host always sees kPluginDone, even if the
  // instance did not load its settings.
  callInstance(instance, &RunBatInstance::loadConfiguration, configPath, section, task);
  return kPluginDone;
}

ZT_PLUGIN_EXPORT int postConfigure(PluginInstance instance, const char* configPath,
                                   const char* section) {
  return callInstance(instance, &RunBatInstance::postConfigure, configPath, section);
}

ZT_PLUGIN_EXPORT int timerFunc(PluginInstance instance) {
  // A negative answer is reported as 0: for example, -1 becomes 0, while 5 passes through
  // unchanged.
  const int r = callInstance(instance, &RunBatInstance::timerFunc);
  return r < 0 ? 0 : r;
}

// The five single-path events all go to fileEvent and differ only in their event constant; the
// benchmark drives this one with ("/in", "/in/x").
ZT_PLUGIN_EXPORT int eventFILENEW(PluginInstance in, const char* dir, const char* path) {
  return callInstance(in, &RunBatInstance::fileEvent, kEventFileNew, dir, path);
}
ZT_PLUGIN_EXPORT int eventFILECHNG(PluginInstance in, const char* dir, const char* path) {
  return callInstance(in, &RunBatInstance::fileEvent, kEventFileChange, dir, path);
}
ZT_PLUGIN_EXPORT int eventFILEDEL(PluginInstance in, const char* dir, const char* path) {
  return callInstance(in, &RunBatInstance::fileEvent, kEventFileDelete, dir, path);
}
ZT_PLUGIN_EXPORT int eventDIRNEW(PluginInstance in, const char* dir, const char* path) {
  return callInstance(in, &RunBatInstance::fileEvent, kEventDirNew, dir, path);
}
ZT_PLUGIN_EXPORT int eventDIRDEL(PluginInstance in, const char* dir, const char* path) {
  return callInstance(in, &RunBatInstance::fileEvent, kEventDirDelete, dir, path);
}
ZT_PLUGIN_EXPORT int eventFILEREN(PluginInstance in, const char* dir, const char* oldPath,
                                  const char* newPath) {
  // Both rename events go to renameEvent with the old and new paths, so file and folder renames
  // share one path apart from their constant.
  return callInstance(in, &RunBatInstance::renameEvent, kEventFileRename, dir, oldPath, newPath);
}
ZT_PLUGIN_EXPORT int eventDIRREN(PluginInstance in, const char* dir, const char* oldPath,
                                 const char* newPath) {
  return callInstance(in, &RunBatInstance::renameEvent, kEventDirRename, dir, oldPath, newPath);
}
ZT_PLUGIN_EXPORT int eventQUIET(PluginInstance instance, const char* dir) {
  return callInstance(instance, &RunBatInstance::quietEvent, dir);
}

// At most 511 characters.
ZT_PLUGIN_EXPORT int getEventErrorMessage(PluginInstance instance, char* out) {
  // The limit is one less than kEventErrorBufferSize, which leaves room in `out` for the
  // terminating null.
  return zt::copyEventErrorMessage(instance, out, kEventErrorBufferSize - 1, false);
}
