#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "plugins/DialogPort.h"
#include "plugins/ztopAuditInfo/AuditCsvDlg.h"
#include "plugins/ztopAuditInfo/AuditSettings.h"

namespace zt {

// The model of dialog 10000 "Who Did it?": the controls' values, the
// enabling rules, the status line and OK's checks. configure loads it from
// the instance's settings and stores it back after OK. Owned by the view (or
// a test); dialog thread only.
class CAuditDlg {
 public:
  static constexpr int kDialogId = 10000;
  // The values of the "Send Reports" entries (10007).
  static const std::vector<int32_t>& howOftenValues();

  explicit CAuditDlg(DialogPort& port);

  // 10010: the mapping files offered and the one chosen (-1: none).
  std::vector<std::string> systems;
  int system = -1;
  std::string remoteDir;    // 10009
  bool enableAudit = true;  // 10031
  std::string outputDir;    // 10002
  bool cleanOldAudit = false;
  bool enableCsv = false;  // 10024
  std::string csvBaseName;
  bool sendEmail = false;  // 10004
  std::string emailTo;
  std::string subject;
  int howOften = -1;  // 10007 entry, -1: none
  // What dialog 10001 edits.
  AuditCsvOptions csv;

  // The controls from the settings, with `systems` offered in 10010.
  void load(const AuditSettings& settings, std::vector<std::string> systems);
  // After OK: the values into the settings; the mail's address, subject and
  // schedule only while mail is ticked.
  void store(AuditSettings& settings) const;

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
  bool emailFieldsEnabled() const { return sendEmail; }
  bool cleanOldEnabled() const { return enableAudit; }
  bool csvFieldsEnabled() const { return enableCsv; }

  // A click on 10024 that leaves it ticked; "Configure" (10012) first.
  void normaliseCsvName();
  // "Browse" (10003): true when the folder changed.
  bool browseOutputDir();
  // OK: the note about the mail service when mail is on; true (the dialog
  // closes and configure stores the values).
  bool accept();

 private:
  DialogPort& port_;
  std::string status_;
  bool okEnabled_ = false;
};

}  // namespace zt
