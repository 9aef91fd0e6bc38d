// The gallery plug-in: writes paged index pages and one full-size page per
// picture for the folders where files appeared, changed or left, once the
// task has been quiet.

#include "plugins/frame/ExportGuard.h"
#include "plugins/frame/PluginHelpers.h"
#include "plugins/ztopAutoHtml/HtmlInstance.h"
#include "plugins/ztopAutoHtml/HtmlView.h"

namespace {

using zt::callInstance;
using zt::HtmlInstance;

// Shared by about and afterLoad, so the dialog and the instance's about text name the plug-in the
// same way.
constexpr char kPluginName[] = "ztopAutoHtml";
constexpr char kPurpose[] = "Automatically create HTML for thumbnails.";

}  // namespace

// Needs no instance: it builds its text from the same three values that afterLoad stores.
ZT_PLUGIN_EXPORT void about() {
  zt::guardCall([] { zt::showAbout(kPluginName, ZT_BUILD_STAMP, kPurpose); });
}

// The three numbers and the load mode are ignored. Each call makes a new HtmlInstance, and the
// returned handle is what the other entry points take and what beforeUnload gives to
// deletePluginInstance.
ZT_PLUGIN_EXPORT PluginInstance afterLoad(int, int, int, LoadMode) {
  return zt::newPluginInstance<HtmlInstance>(
      zt::pluginAboutText(kPluginName, ZT_BUILD_STAMP, kPurpose));
}

ZT_PLUGIN_EXPORT int beforeUnload(PluginInstance instance) {
  return zt::deletePluginInstance(instance);
}

// The dialog shown is runHtmlDialog, for the HtmlInstance behind the handle.
ZT_PLUGIN_EXPORT int configure(PluginInstance instance, const char* configPath,
                               const char* section) {
  return zt::configureWithDialog<HtmlInstance>(instance, configPath, section, zt::runHtmlDialog);
}

ZT_PLUGIN_EXPORT int postConfigure(PluginInstance instance, const char* configPath,
                                   const char* section) {
  return callInstance(instance, &HtmlInstance::postConfigure, configPath, section);
}

ZT_PLUGIN_EXPORT int loadConfiguration(PluginInstance instance, const char* configPath,
                                       const char* section, zt::CTaskConfig* task) {
  return callInstance(instance, &HtmlInstance::loadConfiguration, configPath, section, task);
}

// New, changed and deleted files all reach the same fileEvent with the same arguments, so the
// instance cannot tell them apart.
ZT_PLUGIN_EXPORT int eventFILENEW(PluginInstance instance, const char* monitoredDir,
                                  const char* path) {
  return callInstance(instance, &HtmlInstance::fileEvent, monitoredDir, path);
}

ZT_PLUGIN_EXPORT int eventFILECHNG(PluginInstance instance, const char* monitoredDir,
                                   const char* path) {
  return callInstance(instance, &HtmlInstance::fileEvent, monitoredDir, path);
}

ZT_PLUGIN_EXPORT int eventFILEDEL(PluginInstance instance, const char* monitoredDir,
                                  const char* path) {
  return callInstance(instance, &HtmlInstance::fileEvent, monitoredDir, path);
}

// The old path's folder is queued.
ZT_PLUGIN_EXPORT int eventFILEREN(PluginInstance instance, const char* monitoredDir,
                                  const char* oldPath, const char* newPath) {
  // Unlike the other file events, both paths are passed to the instance.
  return callInstance(instance, &HtmlInstance::fileRenamed, monitoredDir, oldPath, newPath);
}

// Only the monitored folder is passed, since a quiet event has no file path.
ZT_PLUGIN_EXPORT int eventQUIET(PluginInstance instance, const char* monitoredDir) {
  return callInstance(instance, &HtmlInstance::quietEvent, monitoredDir);
}

// At most 510 characters.
ZT_PLUGIN_EXPORT int getEventErrorMessage(PluginInstance instance, char* out) {
  return zt::copyEventErrorMessage(instance, out, 510, false);
}
