#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "plugins/dialogframe/DialogPort.h"
#include "plugins/dialogframe/SettingsModel.h"
#include "plugins/ztopAuditInfo/AuditCsvDlg.h"
#include "plugins/ztopAuditInfo/AuditSettings.h"

namespace zt {

// The model of dialog 10000 "Who Did it?": the plug-in's settings the
// controls edit, the two lists' entries, the enabling rules, the status line
// and OK's checks and rules. Owned by configure (or a test); dialog thread
// only.
class CAuditDlg : public SettingsModel<AuditSettings> {
 public:
  static constexpr int kDialogId = 10000;
  // The values of the "Send Reports" entries (10007).
  static const std::vector<int32_t>& howOftenValues();

  // `offered`: the mapping files 10010 offers.
  CAuditDlg(SettingsSection section, DialogPort& port, std::vector<std::string> offered);

  // 10010: the mapping files offered and the one chosen (-1: none).
  std::vector<std::string> systems;
  int system = -1;
  int howOften = -1;  // 10007 entry, -1: none

  // What dialog 10001 edits, and its OK's result.
  AuditCsvOptions csvOptions() const;
  void setCsvOptions(const AuditCsvOptions& options);

  // The titles of the "*.mapping" files of `folder`, sorted.
  static std::vector<std::string> mappingNames(const std::string& folder);
  // Fills 10010 and chooses the first entry that begins with `stored`.
  void chooseSystem(const std::string& stored);
  std::string systemName() const;
  // 10007's entry for a stored `howoften`; -1 for a value none has.
  static int howOftenIndex(int32_t minutes);

  // After opening and after each change: the status line and OK.
  void update();
  const std::string& status() const { return status_; }
  bool okEnabled() const { return okEnabled_; }
  bool emailFieldsEnabled() const { return settings.sendEmail; }
  bool cleanOldEnabled() const { return settings.enableAudit; }
  bool csvFieldsEnabled() const { return settings.enableCsv; }

  // A click on 10024 that leaves it ticked; "Configure" (10012) first.
  void normaliseCsvName();
  // "Browse" (10003): true when the folder changed.
  bool browseOutputDir();
  // What OK writes: the settings, with the mail's address, subject and
  // schedule only while mail is ticked and the mapping only when one is
  // chosen; the rest as stored.
  AuditSettings storedSettings() const;
  // OK: the note about the mail service when mail is on, then
  // storedSettings() written; true when written (the dialog closes).
  bool accept();

 private:
  // The mail's address and subject as loaded, kept while mail is off.
  std::string storedEmailTo_;
  std::string storedSubject_;
  std::string status_;
  bool okEnabled_ = false;
};

}  // namespace zt
