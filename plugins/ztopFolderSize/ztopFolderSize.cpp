// The folder-size plug-in: watches the size of the task's folder, or the free
// space of its disk, removes or moves the oldest files when a limit is
// passed and mails an alert.

#include "platform/la/Localisation.h"
#include "plugins/frame/ExportGuard.h"
#include "plugins/frame/PluginHelpers.h"
#include "plugins/ztopFolderSize/FolderSizeInstance.h"
#include "plugins/ztopFolderSize/FolderSizeView.h"

namespace {

using zt::callInstance;
using zt::FolderSizeInstance;

constexpr char kPluginName[] = "ztopFolderSize";
constexpr char kPurpose[] = "\nMonitor diskspace.\n";

int fileEvent(PluginInstance instance, const char*, const char*) {
  return callInstance(instance, &FolderSizeInstance::wake);
}

}  // namespace

ZT_PLUGIN_EXPORT void about() {
  zt::guardCall([] { zt::showAbout(kPluginName, ZT_BUILD_STAMP, LaGetStr(kPurpose)); });
}

ZT_PLUGIN_EXPORT PluginInstance afterLoad(int, int, int, LoadMode) {
  return zt::newPluginInstance<FolderSizeInstance>(
      zt::pluginAboutText(kPluginName, ZT_BUILD_STAMP, LaGetStr(kPurpose)));
}

// The instance's destructor stops and joins the worker first.
ZT_PLUGIN_EXPORT int beforeUnload(PluginInstance instance) {
  return zt::deletePluginInstance(instance);
}

ZT_PLUGIN_EXPORT int configure(PluginInstance instance, const char* configPath,
                               const char* section) {
  // The dialog edits a copy of the settings: only OK changes what the
  // running worker reads.
  return zt::withInstance<FolderSizeInstance>(
      instance,
      [](FolderSizeInstance& self, const char* file, const char* name) {
        self.keepSection(file, name);
        return zt::runFolderSizeDialog(self, file, name) == 0 ? kPluginDone : kPluginFailed;
      },
      configPath, section);
}

ZT_PLUGIN_EXPORT int loadConfiguration(PluginInstance instance, const char* configPath,
                                       const char* section, zt::CTaskConfig* task) {
  return zt::withInstance<FolderSizeInstance>(
      instance,
      [](FolderSizeInstance& self, const char* file, const char* name, zt::CTaskConfig* t) {
        return self.loadConfiguration(file, name, t);
      },
      configPath, section, task);
}

ZT_PLUGIN_EXPORT int eventFILENEW(PluginInstance instance, const char* dir, const char* path) {
  return fileEvent(instance, dir, path);
}

ZT_PLUGIN_EXPORT int eventFILECHNG(PluginInstance instance, const char* dir, const char* path) {
  return fileEvent(instance, dir, path);
}

ZT_PLUGIN_EXPORT int eventFILEDEL(PluginInstance instance, const char* dir, const char* path) {
  return fileEvent(instance, dir, path);
}

ZT_PLUGIN_EXPORT int timerFunc(PluginInstance instance) {
  return callInstance(instance, &FolderSizeInstance::timer);
}
