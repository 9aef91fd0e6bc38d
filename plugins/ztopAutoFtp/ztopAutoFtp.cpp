// The FTP plug-in: uploads every new or changed file of a task to an FTP,
// FTPS or SFTP server and deletes the server's copy of a deleted file.

#include "platform/la/Localisation.h"
#include "plugins/frame/ExportGuard.h"
#include "plugins/frame/PluginHelpers.h"
#include "plugins/ztopAutoFtp/FtpInstance.h"
#include "plugins/ztopAutoFtp/FtpView.h"

namespace {

using zt::callInstance;
using zt::FtpInstance;

// The name and purpose feed both the about box and the about text given to each new instance.
constexpr char kPluginName[] = "ztopAutoFtp";
constexpr char kPurpose[] = "Automatically upload new and changed files.";

}  // namespace

ZT_PLUGIN_EXPORT void about() {
  zt::guardCall([] { zt::showAbout(kPluginName, ZT_BUILD_STAMP, kPurpose); });
}

// The three numbers and the load mode are ignored; the handle returned here, carrying an
// FtpInstance with the about text, is what every other export receives.
ZT_PLUGIN_EXPORT PluginInstance afterLoad(int, int, int, LoadMode) {
  return zt::newPluginInstance<FtpInstance>(
      zt::pluginAboutText(kPluginName, ZT_BUILD_STAMP, kPurpose));
}

ZT_PLUGIN_EXPORT int beforeUnload(PluginInstance instance) {
  zt::guardCall([instance] {
    // A running transfer is aborted while the instance still exists; a handle that holds no
    // FtpInstance skips this and is only deleted.
    if (auto* ftp = zt::instanceFrom<FtpInstance>(instance)) ftp->abortForUnload();
  });
  return zt::deletePluginInstance(instance);
}

ZT_PLUGIN_EXPORT int loadConfiguration(PluginInstance instance, const char* configPath,
                                       const char* section, zt::CTaskConfig* task) {
  return callInstance(instance, &FtpInstance::loadConfiguration, configPath, section, task);
}

// The settings dialog writes the section itself; its server browse goes
// through the instance's connection.
ZT_PLUGIN_EXPORT int configure(PluginInstance instance, const char* configPath,
                               const char* section) {
  return zt::withInstance<FtpInstance>(
      instance,
      [](FtpInstance& ftp, const char* file, const char* name) {
        // The section is kept on the instance before the dialog opens; a dialog result of 0 gives
        // kPluginDone, any other result kPluginFailed.
        ftp.keepSection(file, name);
        return zt::runFtpDialog(ftp.connection(), file, name) == 0 ? kPluginDone : kPluginFailed;
      },
      configPath, section);
}

// Each file event goes straight to its own instance method: new and changed files are uploaded,
// and FILEDEL deletes the server's copy.
ZT_PLUGIN_EXPORT int eventFILENEW(PluginInstance instance, const char* monitoredDir,
                                  const char* path) {
  return callInstance(instance, &FtpInstance::fileNew, monitoredDir, path);
}

ZT_PLUGIN_EXPORT int eventFILECHNG(PluginInstance instance, const char* monitoredDir,
                                   const char* path) {
  return callInstance(instance, &FtpInstance::fileChanged, monitoredDir, path);
}

ZT_PLUGIN_EXPORT int eventFILEDEL(PluginInstance instance, const char* monitoredDir,
                                  const char* path) {
  return callInstance(instance, &FtpInstance::fileDeleted, monitoredDir, path);
}

// At most 510 characters, terminated.
ZT_PLUGIN_EXPORT int getEventErrorMessage(PluginInstance instance, char* out) {
  return zt::copyEventErrorMessage(instance, out, 510, false);
}

ZT_PLUGIN_EXPORT int validateConfig(PluginInstance, ConfigPage page, zt::CTaskConfig*, int,
                                    char* out) {
  // Without a buffer nothing is written and there is nothing to report.
  if (!out) return kValidateNothing;
  // Only the events page gets a note, reminding that FILEDEL must be selected for deletions to
  // reach the server; every other page gets an empty text.
  if (page == kConfigPageEvents) {
    zt::copyErrorText(
        LaGetStr("Select FILEDEL to remove the corresponding file from your FTP server."), out, 511,
        false);
    return kValidateNote;
  }
  *out = '\0';
  return kValidateNothing;
}

ZT_PLUGIN_EXPORT int abortNow(PluginInstance instance) {
  return callInstance(instance, &FtpInstance::abortNow);
}

// Reports that the plug-in may be run by multi; calledByMulti then marks the instance it is called
// for.
ZT_PLUGIN_EXPORT int supportsMulti() { return 1; }

ZT_PLUGIN_EXPORT void calledByMulti(PluginInstance instance) { zt::markCalledByMulti(instance); }
