/*
 * Holds a working copy of the settings that the view edits through the public fields; refresh
 * recomputes the three example paths from it, and only accept, once nextEnabled holds, writes the
 * section back.
 */
#include "plugins/ztopAutoRename/RenameSettingsDlg.h"

#include <utility>

#include "platform/la/Localisation.h"
#include "plugins/dialogframe/DialogHelpers.h"
#include "ztLib/PathHelpers.h"

namespace zt {

// fields is declared before settings_, so it is read from settings before the move empties it;
// swapping the two members would break this.
CRenameSettingsDlg::CRenameSettingsDlg(DialogSettings settings, DialogPort& port)
    : fields(readRenameSettings(settings)), settings_(std::move(settings)), port_(port) {
  refresh();
}

bool CRenameSettingsDlg::nextEnabled() const {
  // A half-typed pair must be added or cleared first; a rename needs a pair.
  return oldEdit.empty() && newEdit.empty() && !fields.pairs.empty() &&
         !fields.targetTemplate.empty();
}

// Example: pairs $, # and % give /srv/watched/Subdir/$_#%_file.txt, with an underscore after each
// even-indexed old text; only the name part gets the pairs, so S, empty and P yield
// .../Subdir/S_P_file.txt.
void CRenameSettingsDlg::refresh() {
  SampleEvent sample;
  sample.monitoredDir = LaGetStr("/srv/watched/");
  std::string file = LaGetStr("/srv/watched/Subdir/");
  for (size_t i = 0; i < fields.pairs.size(); ++i) {
    file += fields.pairs[i].oldText;
    if (i % 2 == 0) file += "_";
  }
  file += LaGetStr("file.txt");
  original_ = file;
  replaced_ = removeTrailingBackslash(getFileDirectory(file)) + "/" +
              applyRenamePairs(getFileName(file), fields.pairs);
  sample.file = replaced_;
  moved_ = resolveSample(fields.targetTemplate, LaGetStr("AutoRename"), sample);
}

void CRenameSettingsDlg::add() {
  fields.pairs.push_back({oldEdit, newEdit});
  oldEdit.clear();
  newEdit.clear();
  refresh();
}

void CRenameSettingsDlg::remove() {
  if (!removeEnabled()) return;
  fields.pairs.erase(fields.pairs.begin() + selected);
  // Rows shift after the erase, so no selection is kept.
  selected = -1;
  refresh();
}

bool CRenameSettingsDlg::browse() {
  std::string chosen;
  if (!port_.browseForFolder(LaGetStr("Select target directory"),
                             templateBrowseStart(fields.targetTemplate), chosen)) {
    return false;
  }
  fields.targetTemplate = templateAfterBrowse(fields.targetTemplate, chosen);
  refresh();
  return true;
}

bool CRenameSettingsDlg::accept() {
  if (!nextEnabled()) return false;
  if (!writeRenameSettings(settings_, fields)) {
    port_.showMessage(oneLineSystemErrorText(), "", ui::MessageIcon::Error);
    return false;
  }
  return true;
}

}  // namespace zt
