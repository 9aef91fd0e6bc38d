/*
 * The model behind the remove-oldest settings dialog. The constructor loads the section into
 * editable text, browse replaces the move folder from a folder picker, and accept validates and
 * writes the section. Accept checks the count first and then the move folder, and stops at the
 * first failure with one warning, before anything is written. Extensions are shown joined with ";"
 * and are split on ";" again when saved.
 */
#include "plugins/ztopRemoveOldest/RemoveOldestDlg.h"

#include <cstdlib>
#include <utility>

#include "platform/la/Localisation.h"
#include "plugins/dialogframe/DialogHelpers.h"
#include "ztLib/FileState.h"
#include "ztLib/Text.h"

namespace zt {
namespace {

// A whole number from `min` to `max`, blanks around it allowed.
bool parseCount(const std::string& text, int min, int max, int& value) {
  const std::string t = trim(text);
  // Text longer than 9 characters is refused before strtol, which keeps the value within long
  // range. So "0000000001" (10 characters) is refused even though it means 1.
  if (t.empty() || t.size() > 9) return false;
  char* end = nullptr;
  const long v = std::strtol(t.c_str(), &end, 10);
  // end points at the first character strtol did not use. With "1x" it stops at 'x', so the count
  // is refused. trim has already removed any trailing blanks.
  if (*end != '\0' || v < min || v > max) return false;
  value = static_cast<int>(v);
  return true;
}

}  // namespace

CRemoveOldestDlg::CRemoveOldestDlg(DialogSettings settings, DialogPort& port)
    : settings_(std::move(settings)), port_(port) {
  const RemoveOldestSettings s = readRemoveOldestSettings(settings_);
  // The count is kept as text, so what the user types is only checked at OK.
  count = std::to_string(s.numFilesToKeep);
  // For example, {"txt","log"} becomes "txt;log".
  for (const std::string& e : s.extensions) extensions += (extensions.empty() ? "" : ";") + e;
  moveFiles = s.moveFiles;
  moveTarget = s.moveTarget;
}

bool CRemoveOldestDlg::browse() {
  std::string chosen;
  // The picker opens at the current move folder. A cancel returns false and leaves moveTarget as
  // it was.
  if (!port_.browseForFolder(LaGetStr("Directory to move old files to"), moveTarget, chosen)) {
    return false;
  }
  moveTarget = chosen;
  return true;
}

bool CRemoveOldestDlg::accept() {
  RemoveOldestSettings s;
  if (!parseCount(count, kMinFiles, kMaxFiles, s.numFilesToKeep)) {
    port_.showMessage(
        formatText(LaGetStr("Please enter an integer between %i and %i."), kMinFiles, kMaxFiles),
        "", ui::MessageIcon::Warning);
    return false;
  }
  // The folder is checked only when moving. With moving off, whatever is in the target field is
  // ignored and is not stored (see below).
  if (moveFiles && !directoryExists(moveTarget)) {
    port_.showMessage(LaGetStr("Invalid Directory"), "", ui::MessageIcon::Warning);
    return false;
  }
  // Typed as "txt;.log": stored without the dots, so that they match.
  s.extensions = splitExtensionList(extensions, ';', ".");
  s.moveFiles = moveFiles;
  if (moveFiles) s.moveTarget = moveTarget;
  // A failed write shows the system error and keeps the dialog open so the user can try again.
  if (!writeRemoveOldestSettings(settings_, s)) {
    port_.showMessage(oneLineSystemErrorText(), "", ui::MessageIcon::Error);
    return false;
  }
  return true;
}

}  // namespace zt
