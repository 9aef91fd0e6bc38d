// The audit plug-in: tells from the system's audit log who created, changed
// or deleted each file of its task, with which program and from which
// computer.

#include <string>

#include "platform/la/Localisation.h"
#include "plugins/frame/ExportGuard.h"
#include "plugins/frame/PluginHelpers.h"
#include "plugins/ztopAuditInfo/AuditDialogs.h"
#include "plugins/ztopAuditInfo/AuditInstance.h"
#include "plugins/ztopAuditInfo/AuditOutput.h"

namespace {

using zt::AuditInstance;

// The name and purpose are shared by about and afterLoad. The purpose is looked up through
// LaGetStr each time it is used.
constexpr char kPluginName[] = "ztopAuditInfo";
constexpr char kPurpose[] = "\nFind out who deleted that file.\n";

// withInstance hands the AuditInstance behind the handle to the lambda, along with the remaining
// arguments. A plain event has no old path, so nullptr goes in its place.
int event(PluginInstance instance, const char* path, const char* reason) {
  return zt::withInstance<AuditInstance>(
      instance,
      [reason](AuditInstance& self, const char* p) {
        return zt::handleAuditEvent(self, p, reason, nullptr);
      },
      path);
}

int renameEvent(PluginInstance instance, const char* oldPath, const char* newPath,
                const char* reason) {
  return zt::withInstance<AuditInstance>(
      instance,
      [reason](AuditInstance& self, const char* o, const char* n) {
        // The old path is copied into a local string so that a pointer to it can be passed. It
        // lives until handleAuditEvent returns.
        const std::string old = o;
        return zt::handleAuditEvent(self, n, reason, &old);
      },
      oldPath, newPath);
}

}  // namespace

ZT_PLUGIN_EXPORT void about() {
  zt::guardCall([] { zt::showAbout(kPluginName, ZT_BUILD_STAMP, LaGetStr(kPurpose)); });
}

// The three numbers and the load mode are not used.
ZT_PLUGIN_EXPORT PluginInstance afterLoad(int, int, int, LoadMode) {
  return zt::newPluginInstance<AuditInstance>(
      zt::pluginAboutText(kPluginName, ZT_BUILD_STAMP, LaGetStr(kPurpose)));
}

// The instance closes the log and frees the facts.
ZT_PLUGIN_EXPORT int beforeUnload(PluginInstance instance) {
  return zt::deletePluginInstance(instance);
}

ZT_PLUGIN_EXPORT int loadConfiguration(PluginInstance instance, const char* configPath,
                                       const char* section, zt::CTaskConfig* task) {
  return zt::withInstance<AuditInstance>(
      instance,
      [](AuditInstance& self, const char* file, const char* name, zt::CTaskConfig* t) {
        // setUpAuditOutput is handed in as a callback for loadConfiguration to call. The instance
        // decides when.
        return self.loadConfiguration(file, name, t, zt::setUpAuditOutput);
      },
      configPath, section, task);
}

ZT_PLUGIN_EXPORT int configure(PluginInstance instance, const char* configPath,
                               const char* section) {
  return zt::withInstance<AuditInstance>(
      instance,
      [](AuditInstance& self, const char* file, const char* name) {
        return zt::configureAudit(self, file, name);
      },
      configPath, section);
}

ZT_PLUGIN_EXPORT int postConfigure(PluginInstance instance, const char* configPath,
                                   const char* section) {
  return zt::withInstance<AuditInstance>(
      instance,
      [](AuditInstance& self, const char* file, const char* name) {
        return zt::postConfigureAudit(self, file, name);
      },
      configPath, section);
}

ZT_PLUGIN_EXPORT int validateConfig(PluginInstance instance, ConfigPage page, zt::CTaskConfig* task,
                                    int entering, char* out) {
  return zt::withInstance<AuditInstance>(
      instance,
      [page, task, entering](AuditInstance& self, char* o) {
        return zt::validateAuditConfig(self, page, task, entering, o);
      },
      out);
}

ZT_PLUGIN_EXPORT int getEventErrorMessage(PluginInstance instance, char* out) {
  // Unlike the other calls, this one goes to the shared helper with the raw handle rather than
  // through withInstance.
  return zt::copyEventErrorMessage(instance, out, 510, false);
}

// Each event export drops its first argument and passes its event name as the reason tag. FILENEW,
// FILECHNG, FILEDEL, DIRNEW and DIRDEL share event; FILEREN and DIRREN share renameEvent.
ZT_PLUGIN_EXPORT int eventFILENEW(PluginInstance instance, const char*, const char* path) {
  return event(instance, path, "FILENEW");
}

ZT_PLUGIN_EXPORT int eventFILECHNG(PluginInstance instance, const char*, const char* path) {
  return event(instance, path, "FILECHNG");
}

ZT_PLUGIN_EXPORT int eventFILEDEL(PluginInstance instance, const char*, const char* path) {
  return event(instance, path, "FILEDEL");
}

ZT_PLUGIN_EXPORT int eventDIRNEW(PluginInstance instance, const char*, const char* path) {
  return event(instance, path, "DIRNEW");
}

ZT_PLUGIN_EXPORT int eventDIRDEL(PluginInstance instance, const char*, const char* path) {
  return event(instance, path, "DIRDEL");
}

ZT_PLUGIN_EXPORT int eventFILEREN(PluginInstance instance, const char*, const char* oldPath,
                                  const char* newPath) {
  // The rename's old and new paths keep their order, and renameEvent hands the new one to
  // handleAuditEvent as the path.
  return renameEvent(instance, oldPath, newPath, "FILEREN");
}

ZT_PLUGIN_EXPORT int eventDIRREN(PluginInstance instance, const char*, const char* oldPath,
                                 const char* newPath) {
  return renameEvent(instance, oldPath, newPath, "DIRREN");
}

// The first call sets the digest clock; every later one asks the reader to
// prune at its next end of the log, then sends and cleans what is due.
ZT_PLUGIN_EXPORT int timerFunc(PluginInstance instance) {
  // The first call returns whatever startAuditDigestClock returns. Every later call returns 3600,
  // whatever the output step did.
  return zt::withInstance<AuditInstance>(instance, [](AuditInstance& self) {
    if (self.firstTimer) return zt::startAuditDigestClock(self);
    self.requestPrune();
    zt::runAuditTimerOutput(self);
    return 3600;
  });
}
