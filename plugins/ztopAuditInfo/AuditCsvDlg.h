#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zt {

// One variable the CSV file can hold, as dialog 10001 offers it.
struct AuditCsvField {
  const char* name;
  const char* description;
};
// The 28 variables in the order the dialog offers them.
const std::vector<AuditCsvField>& auditCsvFields();

// What dialog 10001 edits: the CSV columns and the three CSV keys.
struct AuditCsvOptions {
  std::vector<std::string> columns;
  int32_t separator = 1;
  int32_t appendToName = 3;
  bool writeHeader = true;
};

// The model of dialog 10001 "CSV Report Format Options": the selected and
// the available fields, their selections, the moves between them and the
// three options. OK hands the result out (result()); Cancel simply drops the
// model. Owned by the view (or a test); dialog thread only.
class CAuditCsvDlg {
 public:
  static constexpr int kDialogId = 10001;

  explicit CAuditCsvDlg(const AuditCsvOptions& options);

  // 10012 and 10011 with their selections (-1: none).
  std::vector<std::string> selected;
  std::vector<std::string> available;
  int selectedIndex = -1;
  int availableIndex = -1;
  // Combo entries 10023 (0-2) and 10024 (0-3), box 10019.
  int separator = 0;
  int appendToName = 0;
  bool writeHeader = true;
  // 10008: the description of the entry chosen last.
  std::string description;

  void selectSelected(int index);
  void selectAvailable(int index);
  // ">" (and a double click in 10011), ">>", "<", "<<", "Up", "Down".
  void add();
  void addAll();
  void remove();
  void removeAll();
  void up();
  void down();

  bool addEnabled() const { return availableIndex >= 0; }
  bool addAllEnabled() const { return !available.empty(); }
  bool removeEnabled() const { return selectedIndex >= 0; }
  bool removeAllEnabled() const { return !selected.empty(); }
  bool upEnabled() const { return selectedIndex > 0; }
  bool downEnabled() const {
    return selectedIndex >= 0 && selectedIndex + 1 < static_cast<int>(selected.size());
  }

  // OK: the columns in their order and the controls' values.
  AuditCsvOptions result() const;

 private:
  static std::string descriptionOf(const std::string& name);
  void clampSelections();
};

}  // namespace zt
