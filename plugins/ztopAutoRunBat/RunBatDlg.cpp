/*
 * Models the settings dialog of the batch plug-in. The constructor loads the template named by
 * plugin-child, gives each variable its stored value or its default and writes that value back,
 * then reads the run options from the task's section. The view calls select for a row to fill the
 * editors; setChecked, setEditText and chooseEntry then act on that selected variable, and each
 * writes through assign to the "-values" section at once. browse, editFile and help go through the
 * port and the desktop. next checks every variable and only then writes the run options.
 */
#include "plugins/ztopAutoRunBat/RunBatDlg.h"

#include <utility>

#include "platform/la/Localisation.h"
#include "platform/os/files/Files.h"
#include "platform/os/processes/Environment.h"
#include "plugins/ztopAutoRunBat/BatchSettings.h"
#include "ztLib/Directories.h"
#include "ztLib/LocalizedFile.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/Text.h"

namespace zt {

namespace {

constexpr char kCaption[] = "Automatically Run .BAT file";
// Upper bound on the plugin-child text read from the section.
constexpr size_t kChildMax = 1023;
// Expanded texts are cut to this many bytes; they are shown or checked, never stored.
constexpr size_t kExpandedMax = 4095;

// A combo text and the number stored for "howmanyrun"; -1 means no limit.
struct HowMany {
  const char* text;
  int number;
};

// The misspelt first text is the translation key, kept as it is.
constexpr HowMany kHowMany[] = {
    {"Allow unlimted bat files to run", -1},     {"Allow 2 bat files at the same time", 2},
    {"Allow 3 bat files at the same time", 3},   {"Allow 4 bat files at the same time", 4},
    {"Allow 5 bat files at the same time", 5},   {"Allow 10 bat files at the same time", 10},
    {"Allow 25 bat files at the same time", 25},
};

std::string expanded(const std::string& text) {
  return cutToBytes(os::expandEnvironmentStrings(text), kExpandedMax);
}

// The task's own folder, which its batch file runs in and ZT_TASKDIR names:
// the task file's path without its extension.
std::string taskFolderOf(const std::string& configPath) {
  // Trace "/t/job.ini" gives "/t/job". For "/a.b/job" the last dot lies before the last slash, so
  // the path is returned unchanged.
  const size_t slash = configPath.rfind('/');
  const size_t dot = configPath.rfind('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return hasExtension ? configPath.substr(0, dot) : configPath;
}

}  // namespace

CRunBatDlg::CRunBatDlg(DialogSettings settings, DialogPort& port, BatchDialogDesktop& desktop,
                       std::string templatesDir)
    : settings_(std::move(settings)),
      port_(port),
      desktop_(desktop),
      templatesDir_(std::move(templatesDir)),
      store_(settings_.file(), settings_.section()) {
  // For example, child "copy" gives "<templatesDir>/copy.template".
  const std::string path = withTrailingSeparator(templatesDir_) +
                           settings_.text(batchkeys::kPluginChild, kChildMax) + ".template";
  // On failure the message is shown and construction goes on; load has already emptied the list.
  if (!template_.load(path)) {
    port_.showMessage(path + "\nCould not open file", "", ui::MessageIcon::Warning);
  }
  // What a key reads as when the section does not hold it.
  static const std::string kMissing = "\x01missing";
  for (TemplateVariable& v : template_.variables) {
    // Passing the sentinel as the default tells a stored empty value apart from an absent key, so
    // an empty value is kept rather than replaced by the default.
    const std::string stored = store_.get(v.name, kMissing);
    assign(v, stored == kMissing ? defaultFor(v) : stored);
  }

  captureOutput = settings_.flag(batchkeys::kCaptureOutput);
  dontWait = settings_.flag(batchkeys::kDontWait);
  // Both stored would leave both boxes disabled: not waiting captures
  // nothing, so the box shows what the run does.
  if (captureOutput && dontWait) captureOutput = false;
  showBatWin = settings_.flag(batchkeys::kShowBatWin);
  dontGiveUp = settings_.flag(batchkeys::kDontGiveUp);
  escapeSpecial = settings_.flag(batchkeys::kEscapeSpecial);
  // A stored number the combo does not offer shows as unlimited.
  const int stored = settings_.number(batchkeys::kHowManyRun);
  howManyIndex = 0;
  // For example a stored 7 matches no entry, so the index stays 0.
  for (size_t i = 0; i < std::size(kHowMany); ++i) {
    if (kHowMany[i].number == stored) howManyIndex = static_cast<int>(i);
  }

  caption_ = template_.displayName();
  const size_t at = path.find("existing bat file");
  // The caption suffix is dropped only when "existing bat file" occurs somewhere after the start
  // of the template path.
  if (at == std::string::npos || at == 0) caption_ += std::string(" - ") + LaGetStr(kCaption);
}

std::string CRunBatDlg::defaultFor(const TemplateVariable& v) const {
  // ZT_TASKDIR is set only while the task runs; the dialog knows the folder
  // from the task file and stores the path it names. A folder named so is
  // made, so that the default is one Next takes.
  static const std::string kTaskDir = "%ZT_TASKDIR%";
  std::string def = v.defaultValue();
  // A default without the token is returned as is; its environment variables stay unexpanded.
  if (def.find(kTaskDir) == std::string::npos) return def;
  // Trace: default "%ZT_TASKDIR%/out" with task file "/t/job.ini" becomes "/t/job/out".
  def = replaceAll(def, kTaskDir, taskFolderOf(settings_.file()));
  std::string error;
  // The path is returned whether or not the folder could be made.
  if (v.type == VariableType::Directory && !os::pathExists(def)) createDirectoryPath(def, error);
  return def;
}

std::vector<std::string> CRunBatDlg::howManyTexts() {
  std::vector<std::string> texts;
  for (const HowMany& h : kHowMany) texts.push_back(h.text);
  return texts;
}

int CRunBatDlg::howManyNumber(int index) {
  // An index outside the table counts as unlimited (-1).
  if (index < 0 || index >= static_cast<int>(std::size(kHowMany))) return -1;
  return kHowMany[index].number;
}

void CRunBatDlg::captureClicked() {
  // Ticking one box clears the other; unticking changes nothing.
  if (captureOutput) dontWait = false;
}

void CRunBatDlg::dontWaitClicked() {
  if (dontWait) captureOutput = false;
}

std::vector<std::string> CRunBatDlg::rowTexts(int row) const {
  // at() throws for a row outside the list; the type name is passed through the translation
  // lookup.
  const TemplateVariable& v = template_.variables.at(static_cast<size_t>(row));
  return {v.name, LaGetStr(v.typeName().c_str()), v.value, v.description};
}

void CRunBatDlg::assign(TemplateVariable& v, const std::string& value) {
  v.value = value;
  store_.set(v.name, value);
}

void CRunBatDlg::select(int row) {
  // The editors are reset so flags from the previous row do not linger; an out-of-range row
  // selects none.
  editors_ = Editors();
  selected_ = row >= 0 && row < static_cast<int>(template_.variables.size()) ? row : -1;
  if (selected_ < 0) return;
  const TemplateVariable& v = template_.variables[static_cast<size_t>(selected_)];
  editors_.name = v.name;
  editors_.description = v.description;
  switch (v.type) {
    case VariableType::Boolean:
      editors_.showCheck = true;
      // "Y" checks and "N" clears; any other value falls back to `values`, so an empty value with
      // `values` "Y" shows checked.
      editors_.checked = v.value == "Y" || (v.value != "N" && v.values == "Y");
      break;
    case VariableType::Directory:
    case VariableType::File:
    case VariableType::Text:
      editors_.showEdit = true;
      editors_.showBrowse = v.type != VariableType::Text;
      // An empty value shows the expanded default, which is not stored until it is edited.
      editors_.editText = v.value.empty() ? expanded(v.values) : v.value;
      break;
    case VariableType::ExistingFile:
      editors_.showEdit = editors_.showBrowse = true;
      editors_.showEditButton = v.editFlag;
      editors_.editText = v.value;
      break;
    case VariableType::Choice: {
      editors_.showCombo = true;
      const std::vector<ChoiceEntry> entries = v.choices();
      for (size_t i = 0; i < entries.size(); ++i) {
        editors_.comboTexts.push_back(
            translateTemplateText(getFileDirectory(template_.path()), entries[i].text));
        // The index is the first entry whose key equals the value; a non-empty value matching no
        // key leaves -1.
        if (editors_.comboIndex < 0 && entries[i].key == v.value) {
          editors_.comboIndex = static_cast<int>(i);
        }
      }
      if (v.value.empty() && !entries.empty()) editors_.comboIndex = 0;
      break;
    }
    case VariableType::Unknown:
      break;
  }
}

void CRunBatDlg::setChecked(bool on) {
  if (selected_ < 0) return;
  editors_.checked = on;
  assign(template_.variables[static_cast<size_t>(selected_)], on ? "Y" : "N");
}

void CRunBatDlg::setEditText(const std::string& text) {
  if (selected_ < 0) return;
  editors_.editText = text;
  assign(template_.variables[static_cast<size_t>(selected_)], text);
}

void CRunBatDlg::chooseEntry(int index) {
  if (selected_ < 0 || index < 0 || index >= static_cast<int>(editors_.comboTexts.size())) return;
  editors_.comboIndex = index;
  TemplateVariable& v = template_.variables[static_cast<size_t>(selected_)];
  // The first entry with the chosen text decides, as the texts are shown.
  const std::vector<ChoiceEntry> entries = v.choices();
  for (size_t i = 0; i < entries.size(); ++i) {
    // comboTexts were built from the same choices in select, so index i stays in range.
    if (editors_.comboTexts[i] == editors_.comboTexts[static_cast<size_t>(index)]) {
      assign(v, entries[i].key);
      return;
    }
  }
}

bool CRunBatDlg::browse() {
  if (selected_ < 0) {
    // Beeps when no row is selected.
    port_.beep();
    return false;
  }
  const TemplateVariable& v = template_.variables[static_cast<size_t>(selected_)];
  std::string chosen;
  if (v.type == VariableType::Directory) {
    // The folder browser starts at the edit text; cancelling leaves the value untouched.
    if (!port_.browseForFolder(LaGetStr("Select a directory"), editors_.editText, chosen)) {
      return false;
    }
  } else {
    // "*.*" of other systems is every file here.
    const std::string pattern =
        v.type == VariableType::ExistingFile && v.values != "*.*" && !v.values.empty() ? v.values
                                                                                       : "*";
    // Unlike the folder case, this starts at the stored value rather than the edit text.
    if (!desktop_.chooseFile(v.description, v.value, pattern, chosen)) return false;
  }
  // Going through setEditText stores the choice at once.
  setEditText(chosen);
  return true;
}

void CRunBatDlg::editFile() {
  if (selected_ < 0) return;
  desktop_.openFile(editors_.editText);
}

std::string CRunBatDlg::helpPage() const {
  // For example "Copy files.template" looks for a localised "Copy_files.html" beside it.
  const std::string own =
      getLocalizedFileName(withTrailingSeparator(getFileDirectory(template_.path())) +
                           replaceAll(getFileTitle(template_.path()), " ", "_") + ".html");
  if (os::pathExists(own)) return own;
  // The plug-in's page is returned without checking that it exists; help reports the failure.
  return getLocalizedFileName(getPluginsDirectory() + "ztopAutoRunBat.html");
}

void CRunBatDlg::help() {
  const std::string page = helpPage();
  if (!desktop_.openFile(page)) {
    port_.showMessage(LaGetStr("Could not start Help...\nDid you install it?"), page,
                      ui::MessageIcon::Warning);
  }
}

bool CRunBatDlg::next() {
  for (const TemplateVariable& v : template_.variables) {
    // Checks stop at the first failing variable; emptiness is checked before existence, and File
    // and Text values are never checked for existence.
    if (v.value.empty()) {
      port_.showMessage(formatText(LaGetStr("The variable %s has no value set"), v.name.c_str()),
                        "", ui::MessageIcon::Warning);
      return false;
    }
    // A default may name environment variables ("%HOME%/in"): the folder
    // or file it names once expanded is what must exist.
    if ((v.type == VariableType::Directory || v.type == VariableType::ExistingFile) &&
        !os::pathExists(expanded(v.value))) {
      port_.showMessage(
          formatText(LaGetStr("The variable %s has an invalid value"), v.name.c_str()), "",
          ui::MessageIcon::Warning);
      return false;
    }
  }
  // Reached only when every variable passed, so a refused Next writes no options.
  settings_.writeFlag(batchkeys::kCaptureOutput, captureOutput);
  settings_.writeFlag(batchkeys::kDontWait, dontWait);
  if (dontWait) {
    settings_.writeNumber(batchkeys::kHowManyRun, howManyNumber(howManyIndex));
    settings_.writeFlag(batchkeys::kDontGiveUp, dontGiveUp);
    settings_.writeFlag(batchkeys::kShowBatWin, showBatWin);
  } else {
    settings_.writeNumber(batchkeys::kHowManyRun, -1);
    settings_.writeFlag(batchkeys::kDontGiveUp, false);
    settings_.writeFlag(batchkeys::kShowBatWin, false);
  }
  settings_.writeFlag(batchkeys::kEscapeSpecial, escapeSpecial);
  return true;
}

}  // namespace zt
