// The copy plug-in: copies every new or changed file of a task to a target
// folder or to a path built from a template, and mirrors deletions, renames
// and new folders in the target folder.

#include <new>
#include <string>

#include "plugins/PluginContract.h"
#include "plugins/PluginHelpers.h"
#include "plugins/ztopAutoCopy/CopyInstance.h"
#include "plugins/ztopAutoCopy/CopySettingsView.h"

namespace {

constexpr char kPluginName[] = "ztopAutoCopy";
constexpr char kPurpose[] = "Automatically copy new and changed files.";

zt::CopyInstance* toInstance(PluginInstance p) { return static_cast<zt::CopyInstance*>(p); }

}  // namespace

ZT_PLUGIN_EXPORT void about() {
  try {
    zt::showAbout(kPluginName, ZT_BUILD_STAMP, kPurpose);
  } catch (...) {
  }
}

ZT_PLUGIN_EXPORT PluginInstance afterLoad(int, int, int, LoadMode) {
  try {
    zt::setupPluginThreadLocale();
    return new (std::nothrow)
        zt::CopyInstance(zt::pluginAboutText(kPluginName, ZT_BUILD_STAMP, kPurpose));
  } catch (...) {
    return nullptr;
  }
}

ZT_PLUGIN_EXPORT int beforeUnload(PluginInstance instance) {
  delete toInstance(instance);
  return kPluginDone;
}

ZT_PLUGIN_EXPORT int configure(PluginInstance instance, const char* configPath,
                               const char* section) {
  try {
    zt::CopyInstance* inst = toInstance(instance);
    if (!inst || !configPath || !section) return kPluginFailed;
    inst->setSection(section);
    return zt::runCopySettingsDialog(configPath, section) == 0 ? kPluginDone : kPluginFailed;
  } catch (...) {
    return kPluginFailed;
  }
}

ZT_PLUGIN_EXPORT int loadConfiguration(PluginInstance instance, const char* configPath,
                                       const char* section, zt::CTaskConfig* task) {
  try {
    zt::CopyInstance* inst = toInstance(instance);
    if (!inst || !configPath || !section) return kPluginFailed;
    return inst->loadConfiguration(configPath, section, task);
  } catch (...) {
    return kPluginFailed;
  }
}

ZT_PLUGIN_EXPORT int eventFILECHNG(PluginInstance instance, const char* monitoredDir,
                                   const char* path) {
  try {
    zt::CopyInstance* inst = toInstance(instance);
    if (!inst || !monitoredDir || !path) return kPluginFailed;
    return inst->fileChanged(monitoredDir, path);
  } catch (...) {
    return kPluginFailed;
  }
}

ZT_PLUGIN_EXPORT int eventFILENEW(PluginInstance instance, const char* monitoredDir,
                                  const char* path) {
  return eventFILECHNG(instance, monitoredDir, path);
}

ZT_PLUGIN_EXPORT int eventFILEDEL(PluginInstance instance, const char* monitoredDir,
                                  const char* path) {
  try {
    zt::CopyInstance* inst = toInstance(instance);
    if (!inst || !monitoredDir || !path) return kPluginFailed;
    return inst->fileDeleted(monitoredDir, path);
  } catch (...) {
    return kPluginFailed;
  }
}

ZT_PLUGIN_EXPORT int eventFILEREN(PluginInstance instance, const char* monitoredDir,
                                  const char* oldPath, const char* newPath) {
  try {
    zt::CopyInstance* inst = toInstance(instance);
    if (!inst || !monitoredDir || !oldPath || !newPath) return kPluginFailed;
    return inst->fileRenamed(monitoredDir, oldPath, newPath);
  } catch (...) {
    return kPluginFailed;
  }
}

ZT_PLUGIN_EXPORT int eventDIRNEW(PluginInstance instance, const char* monitoredDir,
                                 const char* path) {
  try {
    zt::CopyInstance* inst = toInstance(instance);
    if (!inst || !monitoredDir || !path) return kPluginFailed;
    return inst->directoryCreated(monitoredDir, path);
  } catch (...) {
    return kPluginFailed;
  }
}

ZT_PLUGIN_EXPORT int eventDIRREN(PluginInstance instance, const char* monitoredDir,
                                 const char* oldPath, const char* newPath) {
  try {
    zt::CopyInstance* inst = toInstance(instance);
    if (!inst || !monitoredDir || !oldPath || !newPath) return kPluginFailed;
    return inst->directoryRenamed(monitoredDir, oldPath, newPath);
  } catch (...) {
    return kPluginFailed;
  }
}

ZT_PLUGIN_EXPORT int getEventErrorMessage(PluginInstance instance, char* out) {
  try {
    zt::CopyInstance* inst = toInstance(instance);
    zt::copyErrorText(inst ? inst->errorText() : "", out, kEventErrorBufferSize - 1, true);
  } catch (...) {
  }
  return kPluginDone;
}

ZT_PLUGIN_EXPORT int supportsMulti() { return 1; }

ZT_PLUGIN_EXPORT int supportsFileSecurity() { return 1; }

ZT_PLUGIN_EXPORT void calledByMulti(PluginInstance instance) {
  if (zt::CopyInstance* inst = toInstance(instance)) inst->setCalledByMulti();
}
