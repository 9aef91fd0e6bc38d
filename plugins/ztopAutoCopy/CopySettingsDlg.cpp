/*
 * Implements the models behind the copy settings dialog and its Advanced dialog. The main model
 * checks the static target or the dynamic template, builds the example line and keeps the removal
 * options consistent. On OK it tidies the target, tells the host not to watch it and saves. The
 * constructor runs deleteSourceChanged and then updateExample, which calls validate, so the first
 * state shown already follows these rules. The Advanced model reads and writes its two flags
 * directly in its own section.
 */
#include "plugins/ztopAutoCopy/CopySettingsDlg.h"

#include <utility>

#include "platform/la/Localisation.h"
#include "plugins/dialogframe/DialogHelpers.h"
#include "plugins/dialogframe/DoNotWatch.h"
#include "ztLib/Text.h"

namespace zt {

// The host must not watch what this task writes.
void tellHostNotToWatchTarget(const std::string& targetDirectory, bool createDirectories) {
  tellHostNotToWatch(targetDirectory, createDirectories,
                     LaGetStr("You can not monitor the directory that is the target of "
                              "\"Automatically Copy Files\""));
}

namespace {

// Linux mapping: a template names a place only as an absolute path.
bool isValidTemplate(const std::string& t) { return t.size() >= 4 && t[0] == '/'; }

}  // namespace

// Entry i is the text for stored number i of ExistingFileRule, so the combo box index maps
// straight onto settings.existing.
const char* const CCopySettingsDlg::kExistingEntries[kExistingCount] = {
    "Rename the existing file (add the current date/time to the name)",
    "Rename the existing file (add .OLD to the name)",
    "Replace the existing file",
    "Do NOT copy the new file",
    "Overwrite when the existing file is older",
};

CCopySettingsDlg::CCopySettingsDlg(DialogSettings section, DialogPort& port)
    : SettingsModel(std::move(section), port, &readCopySettings, &writeCopySettings) {
  // The two removal options count only with "Remove the file" set.
  deleteSourceChanged();
  updateExample();
}

// Clearing "Remove the file" also clears deleteDirectory and move, so they are never saved on
// their own; setting it again restores neither.
void CCopySettingsDlg::deleteSourceChanged() {
  if (!settings.deleteSource) {
    settings.deleteDirectory = false;
    settings.move = false;
  }
}

// nextEnabled_ is reset on every call. Dynamic mode checks only the template's form ("/a/b"
// passes, "/ab" and "x/y" fail) and leaves the status text as it was. Static mode needs a
// directory and shows the folder check's text.
void CCopySettingsDlg::validate() {
  nextEnabled_ = false;
  if (settings.dynamicNaming) {
    nextEnabled_ = isValidTemplate(settings.dynamicTemplate);
    return;
  }
  const FolderCheck check = checkFolder(settings.targetDirectory);
  nextEnabled_ = check.isDirectory();
  status_ = check.text;
}

void CCopySettingsDlg::updateExample() {
  std::string result =
      resolveSample(settings.dynamicTemplate, LaGetStr("AutoCopy"), standardSampleEvent());
  if (settings.dynamicIsDirectory) {
    // A resolved "/out" becomes "/out/" followed by the sample file name, while "/out/" gets no
    // second slash.
    if (result.empty() || result.back() != '/') result += "/";
    result += LaGetStr("file.txt");
  }
  example_ = exampleLine("Copy file.txt to file ", result);
  // Revalidating here keeps Next in step with every change to the template or the dynamic check
  // boxes.
  validate();
}

bool CCopySettingsDlg::accept() {
  // Validation runs again before anything is written; each refusal below shows a warning and
  // returns false, which keeps the dialog open.
  validate();
  if (!nextEnabled_) {
    port_.showMessage(LaGetStr("Please enter a valid target directory"), "",
                      ui::MessageIcon::Warning);
    return false;
  }
  if (settings.dynamicNaming) {
    // The trimmed template is what gets saved, so the trailing-slash check applies after
    // surrounding blanks are removed.
    settings.dynamicTemplate = trim(settings.dynamicTemplate);
    if (!settings.dynamicTemplate.empty() && settings.dynamicTemplate.back() == '/') {
      port_.showMessage(LaGetStr("Please do not end the dynamic name with a slash (/)"), "",
                        ui::MessageIcon::Warning);
      return false;
    }
  } else {
    // When either helper returns true, OK stops without saving.
    if (makeFieldAbsolute(settings.targetDirectory, port_)) return false;
    if (offerUncPath(settings.targetDirectory,
                     LaGetStr("This directory seems to be on a network drive\n(%s)\nWould you "
                              "like to change this directory name to the UNC path?"),
                     LaGetStr("Copying to a networked drive"), port_)) {
      return false;
    }
    // Only a static target is reported to the host, and only after every earlier check has passed.
    tellHostNotToWatchTarget(settings.targetDirectory, settings.createDirectories);
  }
  return save();
}

CCopyAdvancedDlg::CCopyAdvancedDlg(SettingsSection settings, bool moving)
    : settings_(std::move(settings)), moving_(moving) {
  // Both flags start from what the section holds now, not from the main dialog's unsaved fields.
  slowCopy = settings_.flag(copykeys::kSlowCopy);
  paranoia = settings_.flag(copykeys::kParanoia);
}

bool CCopyAdvancedDlg::accept() {
  // slowCopy is written first; if that write fails, paranoia is left unwritten and OK leaves the
  // dialog open.
  return settings_.writeFlag(copykeys::kSlowCopy, slowCopy) &&
         settings_.writeFlag(copykeys::kParanoia, paranoia);
}

}  // namespace zt
