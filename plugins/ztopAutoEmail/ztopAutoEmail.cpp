// The e-mail plug-in: every event of its task becomes one message in the mail
// queue, with recipients, subject and body filled in for the event.

#include "plugins/frame/ExportGuard.h"
#include "plugins/frame/PluginHelpers.h"
#include "plugins/ztopAutoEmail/EmailInstance.h"
#include "plugins/ztopAutoEmail/EmailView.h"

namespace {

using zt::callInstance;
using zt::EmailInstance;

// The plug-in's name and purpose feed both the About box and the about text each new instance
// carries.
constexpr char kPluginName[] = "ztopAutoEmail";
constexpr char kPurpose[] = "Automatically send email messages.";

}  // namespace

ZT_PLUGIN_EXPORT void about() {
  zt::guardCall([] { zt::showAbout(kPluginName, ZT_BUILD_STAMP, kPurpose); });
}

// The three ints and the load mode are ignored; the instance created here is the handle the host
// passes to every other export until beforeUnload.
ZT_PLUGIN_EXPORT PluginInstance afterLoad(int, int, int, LoadMode) {
  return zt::newPluginInstance<EmailInstance>(
      zt::pluginAboutText(kPluginName, ZT_BUILD_STAMP, kPurpose));
}

// Frees the instance made by afterLoad; the handle must not be used afterwards.
ZT_PLUGIN_EXPORT int beforeUnload(PluginInstance instance) {
  return zt::deletePluginInstance(instance);
}

// The settings dialog writes the section itself.
ZT_PLUGIN_EXPORT int configure(PluginInstance instance, const char* configPath,
                               const char* section) {
  // The dialog runs against the instance's settings and stores them under the given section of
  // configPath itself.
  return zt::configureWithDialog<EmailInstance>(instance, configPath, section, zt::runEmailDialog);
}

ZT_PLUGIN_EXPORT int loadConfiguration(PluginInstance instance, const char* configPath,
                                       const char* section, zt::CTaskConfig* task) {
  // Each export from here on forwards its arguments unchanged to the matching EmailInstance member
  // through callInstance, which resolves the handle.
  return callInstance(instance, &EmailInstance::loadConfiguration, configPath, section, task);
}

// A new file in a watched folder; dir is the watched folder and path the file, and the member
// queues one message for it.
ZT_PLUGIN_EXPORT int eventFILENEW(PluginInstance instance, const char* dir, const char* path) {
  return callInstance(instance, &EmailInstance::fileNew, dir, path);
}

ZT_PLUGIN_EXPORT int eventFILECHNG(PluginInstance instance, const char* dir, const char* path) {
  return callInstance(instance, &EmailInstance::fileChanged, dir, path);
}

ZT_PLUGIN_EXPORT int eventFILEDEL(PluginInstance instance, const char* dir, const char* path) {
  return callInstance(instance, &EmailInstance::fileDeleted, dir, path);
}

// Renames pass both the old and the new path, so the message can name both.
ZT_PLUGIN_EXPORT int eventFILEREN(PluginInstance instance, const char* dir, const char* oldPath,
                                  const char* newPath) {
  return callInstance(instance, &EmailInstance::fileRenamed, dir, oldPath, newPath);
}

ZT_PLUGIN_EXPORT int eventDIRNEW(PluginInstance instance, const char* dir, const char* path) {
  return callInstance(instance, &EmailInstance::directoryCreated, dir, path);
}

ZT_PLUGIN_EXPORT int eventDIRDEL(PluginInstance instance, const char* dir, const char* path) {
  return callInstance(instance, &EmailInstance::directoryDeleted, dir, path);
}

ZT_PLUGIN_EXPORT int eventDIRREN(PluginInstance instance, const char* dir, const char* oldPath,
                                 const char* newPath) {
  return callInstance(instance, &EmailInstance::directoryRenamed, dir, oldPath, newPath);
}

// Called with only the watched folder, when no file event occurs for it.
ZT_PLUGIN_EXPORT int eventQUIET(PluginInstance instance, const char* dir) {
  return callInstance(instance, &EmailInstance::quiet, dir);
}

// At most 510 characters.
ZT_PLUGIN_EXPORT int getEventErrorMessage(PluginInstance instance, char* out) {
  // Copies the last event error into out, with a limit two below the buffer size.
  return zt::copyEventErrorMessage(instance, out, kEventErrorBufferSize - 2, false);
}

// Reports that one instance may serve several tasks; calledByMulti then marks an instance used
// that way.
ZT_PLUGIN_EXPORT int supportsMulti() { return 1; }

ZT_PLUGIN_EXPORT void calledByMulti(PluginInstance instance) { zt::markCalledByMulti(instance); }
