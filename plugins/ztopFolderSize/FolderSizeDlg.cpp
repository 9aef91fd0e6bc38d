/*
 * Holds the folder-size dialog's settings in a SettingsModel and decides what its controls show
 * and allow. The constructor folds the stored order down to two values and calls update(true),
 * which runs again after every browse. goalLine and previewLine turn the current settings into the
 * dialog's two text lines. okEnabled gates OK, and accept repeats that check, may ask a yes/no
 * question about the move target, and only then calls save. browseTarget edits
 * deleteFilesMoveTarget in place through the port's folder picker.
 */
#include "plugins/ztopFolderSize/FolderSizeDlg.h"

#include <utility>

#include "platform/la/Localisation.h"
#include "plugins/dialogframe/DialogHelpers.h"
#include "ztLib/DynamicNameResolver.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/Text.h"
#include "ztLib/UnicodeCase.h"

namespace zt {

CFolderSizeDlg::CFolderSizeDlg(SettingsSection section, DialogPort& port)
    : SettingsModel(std::move(section), port, &readFolderSizeSettings, &writeFolderSizeSettings) {
  // Two buttons choose the order: any other stored order is the second.
  if (settings.deleteFilesOrder != 0) settings.deleteFilesOrder = 1;
  update(true);
}

void CFolderSizeDlg::update(bool refill) {
  FolderSizeSettings& s = settings;
  // Only the first three conditions say which files would end them.
  if (!deleteBoxEnabled()) s.deleteFiles = false;
  // The default target is only seeded on a refill, and only when the field is blank while both
  // delete and move-instead are set. browseTarget passes false, so a field the user has emptied
  // stays empty.
  if (refill && trim(s.deleteFilesMoveTarget).empty() && s.deleteFiles &&
      s.deleteFilesMoveInstead) {
    s.deleteFilesMoveTarget = LaGetStr("/SomeBackupDirectory/{originalfull}");
  }
}

std::string CFolderSizeDlg::goalLine() const {
  const int v = settings.valueForXXX;
  switch (settings.evtToReact) {
    case kMoreFiles:
      return formatText(LaGetStr("Delete or move files until there are at most %i files"), v);
    case kMoreUsed:
      return formatText(LaGetStr("Delete or move files until there is at most %i megabytes used"),
                        v);
    case kLessFree:
      return formatText(
          LaGetStr("Delete or move files until there is at least %i megabytes available"), v);
    default:
      // Conditions other than the three above have no file-count or size goal to show.
      return LaGetStr("Delete or move files not available");
  }
}

std::string CFolderSizeDlg::previewLine() const {
  // An empty line keeps the preview hidden while the move fields are off.
  if (!moveFieldsEnabled()) return std::string();
  const std::string file = LaGetStr("/Monitor/subdir/sub/file.txt");
  // Resolves the typed target for a sample file under /Monitor/, using task name FolderSize, run
  // 721 and event 12413, so the line shows what a real move would produce.
  CDynamicNameResolver resolver(true, trim(settings.deleteFilesMoveTarget),
                                {"{taskname}", "{runnumber}", "{eventnumber}"},
                                {LaGetStr("FolderSize"), "721", "12413"}, LaGetStr("FolderSize"),
                                721, 12413, file, "", "FILENEW", false);
  return LaGetStr("Move /Monitor/subdir/sub/file.txt to file") + std::string(" ") +
         resolver.Resolve(file, LaGetStr("/Monitor/"));
}

bool CFolderSizeDlg::okEnabled() const {
  const FolderSizeSettings& s = settings;
  if (value.blank()) return false;
  if (!s.emailAlert && !s.deleteFiles) return false;
  if (s.deleteFiles && trim(s.deleteFilesPatterns).empty()) return false;
  if (s.emailAlert) {
    const std::string to = trim(s.emailAlertTo);
    if (to.find('@') == std::string::npos || to.size() < 2 ||
        to.find('.', 1) == std::string::npos || trim(s.emailAlertSubject).empty()) {
      return false;
    }
  }
  if (moveFieldsEnabled() && trim(s.deleteFilesMoveTarget).empty()) return false;
  return true;
}

bool CFolderSizeDlg::browseTarget() {
  std::string& moveTarget = settings.deleteFilesMoveTarget;
  // Only the part before the first '{' is offered as the folder; the tag tail is kept. With
  // "/bak/{filename}", "/bak" is offered, and choosing "/new" gives "/new/{filename}".
  const size_t brace = moveTarget.find('{');
  std::string folder = brace == std::string::npos ? moveTarget : moveTarget.substr(0, brace);
  const bool hadSlash = !folder.empty() && folder.back() == '/';
  folder = withoutTrailingSeparators(folder);
  std::string chosen;
  if (!port_.browseForFolder(LaGetStr("Select target directory"), folder, chosen)) return false;
  const bool endsWithSlash = !chosen.empty() && chosen.back() == '/';
  if (brace != std::string::npos) {
    if (hadSlash && !endsWithSlash) chosen += '/';
    chosen += moveTarget.substr(brace);
  } else if (trim(moveTarget).empty()) {
    chosen += endsWithSlash ? "{filename}" : "/{filename}";
  }
  moveTarget = chosen;
  // Passes false so the default target is not put back.
  update(false);
  return true;
}

bool CFolderSizeDlg::accept() {
  if (!okEnabled()) return false;
  if (settings.deleteFilesMoveInstead) {
    // Lowercased, so "{FileName}" also counts as using the tag.
    const std::string lower = toLowerUnicode(trim(settings.deleteFilesMoveTarget));
    if ((lower.find("{filename}") == std::string::npos &&
         lower.find("{filetitle}") == std::string::npos) &&
        !port_.askYesNo(LaGetStr("The target name you have entered to move files to doesn't use "
                                 "the {filename} or {filetitle} tags.\nNote that the target "
                                 "should be a FILENAME, not a directory name.\n\nUse the name as "
                                 "entered?"),
                        "", ui::MessageIcon::Question)) {
      return false;
    }
  }
  // Nothing is written unless both checks above pass.
  return save();
}

}  // namespace zt
