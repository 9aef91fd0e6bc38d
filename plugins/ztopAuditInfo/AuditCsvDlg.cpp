/*
 * Model of the CSV column picker. A fixed catalogue of 28 variables and their descriptions is
 * split by the constructor into `selected`, in the order of the stored columns, and `available`,
 * in catalogue order. The move methods shift names between the two lists. clampSelections keeps
 * the indexes in range after an erase, and each select call updates the description. result packs
 * the lists and options back. An index of -1 means no entry is chosen, and a move does nothing
 * unless its *Enabled check is true.
 */
#include "plugins/ztopAuditInfo/AuditCsvDlg.h"

#include <algorithm>

#include "platform/la/Localisation.h"
#include "ztLib/Text.h"

namespace zt {

// Built once on first use. The descriptions are localisation keys that descriptionOf passes to
// LaGetStr.
const std::vector<AuditCsvField>& auditCsvFields() {
  static const std::vector<AuditCsvField> kFields = {
      {"ZT_USER", "This variable contains the user who did it"},
      {"ZT_PROGRAM",
       "This variable contains the program name used to do it (for example explorer.exe)"},
      {"ZT_COMPUTER", "This variable contains the computername that the user was running on"},
      {"ZT_REASON",
       "This variable contains the reason why your script was called. When its value is, for "
       "example, FILENEW it means your script is called because a new file is created inside "
       "the monitored directory."},
      {"ZT_DIR", "This variable contains the directory that is monitored by Zentorra."},
      {"ZT_FILE",
       "This variable contains the complete name of the file or directory that caused the "
       "event."},
      {"ZT_OFILE",
       "This variable contains the complete name of the file or directory that caused the event "
       "before the rename."},
      {"ZT_FILE_D",
       "This variable contains the name of the directory where the file or directory causing "
       "the event is located. This variable always ends with a slash (/)."},
      {"ZT_OFILE_D",
       "This variable contains the name of the directory where the file or directory causing "
       "the event is located before the rename. This variable always ends with a slash (/)."},
      {"ZT_FILE_N",
       "This variable contains the name (without directory) of the file or directory causing "
       "the event."},
      {"ZT_OFILE_N",
       "This variable contains the name (without directory) of the file or directory causing "
       "the event, before the rename."},
      {"ZT_FILE_B",
       "This variable contains the name (without directory and extension) of the file or "
       "directory causing the event."},
      {"ZT_OFILE_B",
       "This variable contains the name (without directory and extension) of the file or "
       "directory causing the event (before the rename)."},
      {"ZT_FILE_E",
       "This variable contains the file extension of the file or directory causing the event. "
       "This extension is always in capital letters and does not include the dot (.). This "
       "variable will be empty for files and directories without an extension."},
      {"ZT_OFILE_E",
       "This variable contains the file extension of the file or directory causing the event "
       "(before the rename). This extension is always in capital letters and does not include "
       "the dot (.). This variable will be empty for files and directories without an "
       "extension."},
      {"ZT_RELDIR",
       "This variable contains the 'relative directory' of the file causing the event. The "
       "relative directory is the path starting at the monitored directory. It will be empty "
       "for events directly inside the monitored directory."},
      {"ZT_ORELDIR",
       "This variable contains the 'relative directory' of the file (before the rename) causing "
       "the event. The relative directory is the path starting at the monitored directory. It "
       "will be empty for events directly inside the monitored directory."},
      {"ZT_FILE_SIZE", "This variable contains the size in bytes of this file."},
      {"ZT_FILE_SIZE_KB",
       "This variable contains the size in kilobytes of this file. It has the value of "
       "ZT_FILE_SIZE divided by 1024. Files with a size smaller than 1024 bytes will have a "
       "ZT_FILE_SIZE_KB value of 0."},
      {"ZT_FILE_SHORTPATH",
       "This variable contains the DOS 8.3 compatible name of the file or directory."},
      {"ZT_FILE_SHORTNAME",
       "This variable contains the DOS 8.3 compatible name without directory of the file or "
       "directory."},
      {"ZT_INSTDIR", "This contains the directory where Zentorra is installed."},
      {"ZT_TASKDIR", "This contains the directory in which your task information is stored."},
      {"ZT_CONFIG", "This contains the name you assigned to the task."},
      {"ZT_CURRUN",
       "This variable contains the unique run number assigned to this task. The very first time "
       "you start a task, this run number will be 1."},
      {"ZT_CUREVT",
       "This variable contains the unique event number assigned to the current event. This "
       "event number is unique for all events of this task (also for multiple runs)."},
      {"ZT_DATE", "This variable contains the current date in the format YYYYMMDD."},
      {"ZT_TIME", "This variable contains the current time in the format HHMMSS (24 hour clock)."},
  };
  return kFields;
}

// Values out of range fall back to 0: a separator of 5 becomes 0, and so does an appendToName of
// 4.
CAuditCsvDlg::CAuditCsvDlg(const AuditCsvOptions& options)
    : separator(options.separator >= 0 && options.separator <= 2 ? options.separator : 0),
      appendToName(options.appendToName >= 0 && options.appendToName <= 3 ? options.appendToName
                                                                          : 0),
      writeHeader(options.writeHeader) {
  for (const std::string& column : options.columns) {
    // Names are compared upper-cased, so "zt_user" is taken. Unknown names are dropped and a
    // repeated name is kept once.
    const std::string name = toUpperAscii(column);
    for (const AuditCsvField& f : auditCsvFields()) {
      if (name == f.name && std::find(selected.begin(), selected.end(), name) == selected.end()) {
        selected.push_back(name);
      }
    }
  }
  // Everything not selected is offered, in catalogue order.
  for (const AuditCsvField& f : auditCsvFields()) {
    if (std::find(selected.begin(), selected.end(), f.name) == selected.end()) {
      available.push_back(f.name);
    }
  }
  // Each list starts with its first entry chosen. selectSelected runs last, so its entry's
  // description is shown when there is one.
  if (!available.empty()) selectAvailable(0);
  if (!selected.empty()) selectSelected(0);
}

// An unknown name gives an empty description.
std::string CAuditCsvDlg::descriptionOf(const std::string& name) {
  for (const AuditCsvField& f : auditCsvFields()) {
    if (name == f.name) return LaGetStr(f.description);
  }
  return "";
}

void CAuditCsvDlg::selectSelected(int index) {
  // An out-of-range index clears the selection but leaves the description as it was.
  selectedIndex = index >= 0 && index < static_cast<int>(selected.size()) ? index : -1;
  if (selectedIndex >= 0) description = descriptionOf(selected[selectedIndex]);
}

void CAuditCsvDlg::selectAvailable(int index) {
  availableIndex = index >= 0 && index < static_cast<int>(available.size()) ? index : -1;
  if (availableIndex >= 0) description = descriptionOf(available[availableIndex]);
}

// After an erase an index can point one past the end. It moves to the last entry, or to -1 when
// the list is empty: with 3 entries and index 2, removing one leaves index 1.
void CAuditCsvDlg::clampSelections() {
  if (availableIndex >= static_cast<int>(available.size())) {
    availableIndex = static_cast<int>(available.size()) - 1;
  }
  if (selectedIndex >= static_cast<int>(selected.size())) {
    selectedIndex = static_cast<int>(selected.size()) - 1;
  }
}

void CAuditCsvDlg::add() {
  if (!addEnabled()) return;
  // The entry goes to the end of `selected` and becomes its chosen entry, so its description is
  // shown.
  selected.push_back(available[availableIndex]);
  available.erase(available.begin() + availableIndex);
  clampSelections();
  selectSelected(static_cast<int>(selected.size()) - 1);
}

void CAuditCsvDlg::addAll() {
  // The available entries keep their order at the end of `selected`.
  selected.insert(selected.end(), available.begin(), available.end());
  available.clear();
  availableIndex = -1;
  // An existing choice in `selected` is kept.
  if (selectedIndex < 0 && !selected.empty()) selectSelected(0);
}

void CAuditCsvDlg::remove() {
  if (!removeEnabled()) return;
  // The entry goes to the end of `available`, not back to its catalogue place.
  available.push_back(selected[selectedIndex]);
  selected.erase(selected.begin() + selectedIndex);
  clampSelections();
  selectAvailable(static_cast<int>(available.size()) - 1);
}

void CAuditCsvDlg::removeAll() {
  available.insert(available.end(), selected.begin(), selected.end());
  selected.clear();
  selectedIndex = -1;
  if (availableIndex < 0 && !available.empty()) selectAvailable(0);
}

void CAuditCsvDlg::up() {
  if (!upEnabled()) return;
  // The index follows the swap, so the same entry stays chosen.
  std::swap(selected[selectedIndex], selected[selectedIndex - 1]);
  --selectedIndex;
}

void CAuditCsvDlg::down() {
  if (!downEnabled()) return;
  std::swap(selected[selectedIndex], selected[selectedIndex + 1]);
  ++selectedIndex;
}

// The columns come out in the order `selected` shows them.
AuditCsvOptions CAuditCsvDlg::result() const {
  AuditCsvOptions out;
  out.columns = selected;
  out.separator = separator;
  out.appendToName = appendToName;
  out.writeHeader = writeHeader;
  return out;
}

}  // namespace zt
