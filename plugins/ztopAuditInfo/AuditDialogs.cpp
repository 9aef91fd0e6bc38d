/*
 * Entry points of the audit plug-in. configureAudit reloads the settings, prepares the output and
 * runs the settings dialog. postConfigureAudit and validateAuditConfig warn when a share is
 * watched without a Path Prefix. assistantSourcesFor gathers what the assistant dialog reads from
 * this system. The settings and the watched folder live in the AuditInstance and are read again
 * from the task file on each call.
 */
#include "plugins/ztopAuditInfo/AuditDialogs.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/la/Localisation.h"
#include "platform/os/files/TextFile.h"
#include "platform/os/system/DateTime.h"
#include "platform/ui/Ui.h"
#include "plugins/dialogframe/UiDialogPort.h"
#include "plugins/ztopAuditInfo/AuditInstance.h"
#include "plugins/ztopAuditInfo/AuditOutput.h"
#include "plugins/ztopAuditInfo/AuditViews.h"
#include "ztLib/Directories.h"
#include "ztLib/TaskConfig.h"
#include "ztLib/Text.h"

namespace zt {
namespace {

// Reads the task file on each call, so the answer follows the file's current contents.
std::string watchedFolderOf(const std::string& file) {
  CTaskConfig config;
  config.Read(file);
  return config.directoryToMonitor();
}

// True only with no remote prefix set and a folder that is a share: a "//" path or a folder on a
// mounted share. The mount table is read on each call.
bool remoteFolderWithoutPrefix(const AuditInstance& instance, const std::string& folder) {
  std::vector<os::MountEntry> mounts;
  os::readMountTable(mounts);
  return instance.settings().remoteDir.empty() && isNetworkFolder(folder, mounts);
}

}  // namespace

bool isNetworkFolder(const std::string& folder, const std::vector<os::MountEntry>& mounts) {
  // Shares are mounted folders here; a watched folder on one stands for the
  // share's own name.
  return folder.rfind("//", 0) == 0 || !os::networkShareForm(folder, mounts).empty();
}

AssistantSources assistantSourcesFor(const std::string& system, const std::string& logFolder) {
  AssistantSources sources;
  sources.logFolder = logFolder;
  sources.mapping = readEventLogMapping(eventLogMappingPath(system));
  os::readMountTable(sources.mounts);
  // The rules the daemon loads, and the files they are made from; only root
  // may usually read them.
  std::string text;
  // One readable file is enough for rulesRead. Each text ends in "\n", so the last line of one
  // file never runs into the first line of the next.
  if (os::readTextFile("/etc/audit/audit.rules", text)) {
    sources.rulesRead = true;
    sources.rulesText += text + "\n";
  }
  std::error_code ec;
  // The error_code form keeps a missing or unreadable directory from throwing; the loop simply
  // makes no pass.
  for (const auto& entry : std::filesystem::directory_iterator("/etc/audit/rules.d", ec)) {
    if (entry.path().extension() == ".rules" && os::readTextFile(entry.path().string(), text)) {
      sources.rulesRead = true;
      sources.rulesText += text + "\n";
    }
  }
  // A real pause; tests give their own.
  sources.wait = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  return sources;
}

// The instance is refreshed from the file and the output is set up before the dialog is tried, so
// these steps hold even when the UI cannot start.
int configureAudit(AuditInstance& instance, const std::string& file, const std::string& section) {
  instance.keepSection(file, section);
  instance.clearError();
  instance.digestBase = os::dateTimeNow();
  instance.settings() = readAuditSettings(file, section);
  setUpAuditOutput(instance);
  instance.setMonitoredFolder(watchedFolderOf(file));
  if (!ui::ensureApplication()) return kPluginFailed;

  UiDialogPort port("Who Did it?");
  CAuditDlg model(SettingsSection(file, section), port,
                  CAuditDlg::mappingNames(getPluginsDirectory() + "ztopAuditInfo"));
  const std::string logFolder = instance.settings().auditLogDir;
  // The lambda holds its own copy of logFolder, and the sources are built later for whichever
  // system the dialog chooses.
  AuditView view(
      model, port,
      [logFolder](const std::string& system) { return assistantSourcesFor(system, logFolder); },
      instance.monitoredFolder());
  port.setOwner(&view);
  if (ui::runDialog(view) != ui::DialogResult::Accepted) return kPluginFailed;
  // Only an accepted dialog replaces the settings; after a cancel those read from the file stay.
  instance.settings() = model.storedSettings();
  return kPluginDone;
}

int postConfigureAudit(AuditInstance& instance, const std::string& file,
                       const std::string& section) {
  instance.settings() = readAuditSettings(file, section);
  if (remoteFolderWithoutPrefix(instance, watchedFolderOf(file))) {
    ui::messageBox(LaGetStr("Please enter the local directory on the server if you monitor "
                            "networked directories."),
                   "ztopAuditInfo", ui::MessageIcon::Information, ui::MessageButtons::Ok);
  }
  return kPluginDone;
}

int validateAuditConfig(AuditInstance& instance, ConfigPage page, CTaskConfig* task, int entering,
                        char* out) {
  std::string text;
  int result = kValidateNothing;
  if (page == kConfigPageDirectory) {
    // On entering the page only a note is given; on leaving it a share without a prefix gives a
    // warning.
    if (entering) {
      if (instance.settings().remoteDir.empty()) {
        text = LaGetStr(
            "As you have configured the Audit plugin for a local directory (no Path "
            "Prefix entered), you should enter a directory to monitor on THIS "
            "computer.");
        result = kValidateNote;
      }
    } else if (task && remoteFolderWithoutPrefix(instance, task->directoryToMonitor())) {
      text = LaGetStr(
          "The Audit plugin has no Path Prefix configured. You should enter a local "
          "directory (on this computer) here!");
      result = kValidateWarning;
    }
  }
  // The host's buffer holds kValidateConfigBufferSize bytes.
  copyToBuffer(text, out, kValidateConfigBufferSize);
  // kValidateNothing, with an empty text, when no message applies.
  return result;
}

}  // namespace zt
