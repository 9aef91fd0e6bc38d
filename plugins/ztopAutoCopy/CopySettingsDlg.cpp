#include "plugins/ztopAutoCopy/CopySettingsDlg.h"

#include <utility>

#include "platform/la/Localisation.h"
#include "ztLib/Text.h"
#include "ztSupport/ztSupport.h"

namespace zt {

// The host must not watch what this task writes.
void tellHostNotToWatchTarget(const std::string& targetDirectory, bool createDirectories) {
  setCommData("DO_NOT_MONITOR", targetDirectory.c_str());
  setCommData("DO_NOT_MONITOR_SUB", createDirectories ? "1" : "0");
  setCommData("DO_NOT_MONITOR_MSG",
              LaGetStr("You can not monitor the directory that is the target of \"Automatically "
                       "Copy Files\""));
}

namespace {

// Linux mapping: a template names a place only as an absolute path.
bool isValidTemplate(const std::string& t) { return t.size() >= 4 && t[0] == '/'; }

}  // namespace

const char* const CCopySettingsDlg::kExistingEntries[kExistingCount] = {
    "Rename the existing file (add the current date/time to the name)",
    "Rename the existing file (add .OLD to the name)",
    "Replace the existing file",
    "Do NOT copy the new file",
    "Overwrite when the existing file is older",
};

CCopySettingsDlg::CCopySettingsDlg(DialogSettings settings, DialogPort& port)
    : settings_(std::move(settings)), port_(port) {
  const DialogSettings& s = settings_;
  fields.targetDirectory = s.text("targetdirectory", "");
  fields.dynamicNaming = s.flag("usedynamicname", false);
  fields.dynamicIsDirectory = s.flag("dynamicisdir", false);
  fields.dynamicTemplate = s.text("dynamictemplate", "");
  fields.existing = s.number("existing", 2);
  fields.createDirectories = s.flag("createdir", true);
  fields.keepExtension = s.flag("keepextension", true);
  fields.deleteSource = s.flag("deletefile", false);
  if (fields.deleteSource) {
    fields.deleteDirectory = s.flag("deletedir", false);
    fields.move = s.flag("domove", false);
  }
  deleteSourceChanged();
  updateExample();
}

void CCopySettingsDlg::deleteSourceChanged() {
  if (!fields.deleteSource) {
    fields.deleteDirectory = false;
    fields.move = false;
  }
}

void CCopySettingsDlg::validate() {
  nextEnabled_ = false;
  if (fields.dynamicNaming) {
    nextEnabled_ = isValidTemplate(fields.dynamicTemplate);
    return;
  }
  const FolderCheck check = checkFolder(fields.targetDirectory);
  nextEnabled_ = check.isDirectory();
  status_ = check.text;
}

void CCopySettingsDlg::updateExample() {
  std::string result =
      resolveSample(fields.dynamicTemplate, LaGetStr("AutoCopy"), standardSampleEvent());
  if (fields.dynamicIsDirectory) {
    if (result.empty() || result.back() != '/') result += "/";
    result += LaGetStr("file.txt");
  }
  example_ = exampleLine("Copy file.txt to file ", result);
  validate();
}

bool CCopySettingsDlg::accept() {
  validate();
  if (!nextEnabled_) {
    port_.showMessage(LaGetStr("Please enter a valid target directory"), "",
                      ui::MessageIcon::Warning);
    return false;
  }
  if (fields.dynamicNaming) {
    fields.dynamicTemplate = trim(fields.dynamicTemplate);
    if (!fields.dynamicTemplate.empty() && fields.dynamicTemplate.back() == '/') {
      port_.showMessage(LaGetStr("Please do not end the dynamic name with a slash (/)"), "",
                        ui::MessageIcon::Warning);
      return false;
    }
  } else {
    if (makeFieldAbsolute(fields.targetDirectory, port_)) return false;
    if (offerUncPath(fields.targetDirectory,
                     LaGetStr("This directory seems to be on a network drive\n(%s)\nWould you "
                              "like to change this directory name to the UNC path?"),
                     LaGetStr("Copying to a networked drive"), port_)) {
      return false;
    }
    tellHostNotToWatchTarget(fields.targetDirectory, fields.createDirectories);
  }
  const DialogSettings& s = settings_;
  return s.writeText("targetdirectory", fields.targetDirectory) &&
         s.writeNumber("existing", fields.existing) &&
         s.writeNumber("createdir", fields.createDirectories) &&
         s.writeNumber("deletefile", fields.deleteSource) &&
         s.writeNumber("deletedir", fields.deleteDirectory) &&
         s.writeNumber("keepextension", fields.keepExtension) &&
         s.writeNumber("domove", fields.move) &&
         s.writeNumber("usedynamicname", fields.dynamicNaming) &&
         s.writeNumber("dynamicisdir", fields.dynamicIsDirectory) &&
         s.writeText("dynamictemplate", fields.dynamicTemplate);
}

CCopyAdvancedDlg::CCopyAdvancedDlg(DialogSettings settings, bool moving)
    : settings_(std::move(settings)), moving_(moving) {
  slowCopy = settings_.flag("slowcopy", false);
  paranoia = settings_.flag("paranoia", false);
}

bool CCopyAdvancedDlg::accept() {
  return settings_.writeFlag("slowcopy", slowCopy) && settings_.writeFlag("paranoia", paranoia);
}

}  // namespace zt
