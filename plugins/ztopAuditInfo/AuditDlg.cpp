/*
 * Backs the audit settings dialog on top of SettingsModel. The constructor maps the stored system
 * name and schedule onto list indices. update() recomputes the status line and OK after every
 * edit. accept() writes storedSettings(), which turns the indices back into values and restores
 * the mail fields while mail is off.
 */
#include "plugins/ztopAuditInfo/AuditDlg.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "platform/la/Localisation.h"
#include "plugins/ztopAuditInfo/AuditOutput.h"
#include "ztLib/EmailAddress.h"
#include "ztLib/FileState.h"
#include "ztLib/Text.h"

namespace zt {

const std::vector<int32_t>& CAuditDlg::howOftenValues() {
  // The order of this list is the order of 10007's entries, so howOftenIndex and storedSettings
  // depend on it.
  static const std::vector<int32_t> kValues = {0, 60, 180, 360, 1440};
  return kValues;
}

CAuditDlg::CAuditDlg(SettingsSection section, DialogPort& port, std::vector<std::string> offered)
    : SettingsModel(std::move(section), port, &readAuditSettings, &writeAuditSettings),
      systems(std::move(offered)),
      storedEmailTo_(settings.emailTo),
      storedSubject_(settings.subject) {
  chooseSystem(settings.operatingSystem);
  howOften = howOftenIndex(settings.howOften);
  // Cleaning old reports is kept only while audit reports are on; storedSettings applies the same
  // rule again on save.
  settings.cleanOldAudit = settings.cleanOldAudit && settings.enableAudit;
}

AuditCsvOptions CAuditDlg::csvOptions() const {
  AuditCsvOptions o;
  o.columns = settings.csvColumns;
  o.separator = settings.csvSeparator;
  o.appendToName = settings.csvAppendToName;
  o.writeHeader = settings.csvWriteHeader;
  return o;
}

void CAuditDlg::setCsvOptions(const AuditCsvOptions& o) {
  settings.csvColumns = o.columns;
  settings.csvSeparator = o.separator;
  settings.csvAppendToName = o.appendToName;
  settings.csvWriteHeader = o.writeHeader;
}

std::vector<std::string> CAuditDlg::mappingNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code overload makes a missing or unreadable folder give an empty list instead of
  // throwing.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    const std::string lower = toLowerAscii(name);
    constexpr char kExt[] = ".mapping";
    // The name must be longer than the eight characters of ".mapping". The extension is matched
    // without regard to case and cut from the name as written, so "Abc.MAPPING" gives "Abc".
    if (lower.size() <= sizeof kExt - 1 || lower.compare(lower.size() - 8, 8, kExt) != 0) continue;
    names.push_back(name.substr(0, name.size() - 8));
  }
  std::sort(names.begin(), names.end());
  return names;
}

void CAuditDlg::chooseSystem(const std::string& stored) {
  system = -1;
  const std::string lower = toLowerAscii(stored);
  for (size_t i = 0; i < systems.size(); ++i) {
    // rfind(lower, 0) is a prefix test that ignores case, so a stored "deb" picks the first entry
    // beginning with it, such as "Debian". An empty stored name picks entry 0 whenever the list
    // has one.
    if (toLowerAscii(systems[i]).rfind(lower, 0) == 0) {
      system = static_cast<int>(i);
      return;
    }
  }
}

std::string CAuditDlg::systemName() const {
  return system >= 0 && system < static_cast<int>(systems.size()) ? systems[system] : "";
}

int CAuditDlg::howOftenIndex(int32_t minutes) {
  const auto& values = howOftenValues();
  const auto it = std::find(values.begin(), values.end(), minutes);
  return it == values.end() ? -1 : static_cast<int>(it - values.begin());
}

void CAuditDlg::update() {
  status_.clear();
  okEnabled_ = false;
  // Each failing check that returns leaves its message as the only status. An existing output
  // folder comes before any other check can enable OK.
  if (settings.outputDir.empty() || !directoryExists(settings.outputDir)) {
    status_ = LaGetStr("No valid directory entered for audit files");
    return;
  }
  okEnabled_ = true;
  if (settings.sendEmail) {
    if (settings.emailTo.empty()) {
      status_ = LaGetStr("Enter email address");
      okEnabled_ = false;
      return;
    }
    // A list is taken as it stands; one address must be a valid one.
    if (settings.emailTo.find(';') == std::string::npos) {
      const std::string address = settings.emailTo.find('<') == std::string::npos
                                      ? "<" + settings.emailTo + ">"
                                      : settings.emailTo;
      if (!isValidEmailAddress(address)) {
        status_ = LaGetStr("Not a valid email address");
        okEnabled_ = false;
        return;
      }
    }
    const bool noSubject = settings.subject.empty();
    if (noSubject) status_ = LaGetStr("Enter message subject");
    // A missing subject sets its message first, but a missing schedule overwrites it, so the
    // schedule prompt wins when both are absent. OK stays disabled either way.
    if (howOften < 0) {
      status_ = LaGetStr("Select when to send messages");
      okEnabled_ = false;
      return;
    }
    if (noSubject) {
      okEnabled_ = false;
      return;
    }
  }
  // A name of blanks only counts as empty here.
  if (settings.enableCsv && trim(settings.csvBaseName).empty()) {
    status_ = LaGetStr("Please enter a name for the CSV file");
    okEnabled_ = false;
  } else if (!settings.enableCsv && !settings.enableAudit) {
    status_ = LaGetStr("You must select Write Audit Reports and/or Create CSV option");
    okEnabled_ = false;
  }
}

void CAuditDlg::normaliseCsvName() {
  // Only leading blanks are trimmed, and only when a name is written back. A name with any dot is
  // left exactly as it was. For example, "log" becomes "log.csv", while "a.txt" stays as it is.
  const std::string name = trimLeft(settings.csvBaseName);
  if (name.empty()) {
    settings.csvBaseName = "FileEvents.csv";
  } else if (name.find('.') == std::string::npos) {
    settings.csvBaseName = name + ".csv";
  }
}

bool CAuditDlg::browseOutputDir() {
  std::string chosen;
  if (!port_.browseForFolder(LaGetStr("Target directory"), settings.outputDir, chosen))
    return false;
  settings.outputDir = chosen;
  return true;
}

AuditSettings CAuditDlg::storedSettings() const {
  AuditSettings s = settings;
  if (s.sendEmail) {
    // An unset schedule (-1) keeps the stored howOften.
    if (howOften >= 0) s.howOften = howOftenValues()[howOften];
  } else {
    s.emailTo = storedEmailTo_;
    s.subject = storedSubject_;
  }
  s.cleanOldAudit = s.cleanOldAudit && s.enableAudit;
  // With no entry chosen the earlier mapping stays: an empty name would
  // name no mapping file at all.
  if (system >= 0) s.operatingSystem = systemName();
  return s;
}

bool CAuditDlg::accept() {
  if (settings.sendEmail) {
    port_.showMessage(LaGetStr("Please note that this plugin uses the ztPostMan service to send "
                               "email.\nYou can configure the ztPostMan service using the "
                               "'View' -> 'Email options' menu."),
                      "", ui::MessageIcon::Information);
  }
  // The note comes before saving, so it shows even when the save fails.
  return save(storedSettings());
}

}  // namespace zt
