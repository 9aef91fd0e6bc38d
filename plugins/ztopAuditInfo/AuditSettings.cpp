/*
 * Reads the plug-in's settings from one section of a task file into a plain AuditSettings value.
 * Each field uses its key's default when the key is absent. The CSV column list comes from a
 * sibling section named after the section plus "_csv". The SettingsSection overload only forwards
 * its file and section name.
 */
#include "plugins/ztopAuditInfo/AuditSettings.h"

#include "platform/la/Localisation.h"
#include "platform/os/files/Profile.h"

namespace zt {

// Used whenever the "_csv" section yields no column, through the member initialiser of
// AuditSettings.
const std::vector<std::string> kDefaultAuditCsvColumns = {"ZT_DATE",  "ZT_TIME",    "ZT_REASON",
                                                          "ZT_USER",  "ZT_PROGRAM", "ZT_COMPUTER",
                                                          "ZT_OFILE", "ZT_FILE"};

AuditSettings readAuditSettings(const std::string& file, const std::string& sectionName) {
  using namespace auditkeys;
  SettingsSection section(file, sectionName);
  AuditSettings s;
  s.howOften = section.number(kHowOften);
  s.emailTo = section.text(kEmailTo);
  s.outputDir = section.text(kOutputDir);
  s.sendEmail = section.number(kSendEmail) != 0;
  // Only the subject's fallback text goes through LaGetStr, so a missing key gives the localised
  // default.
  s.subject = section.text(kSubject.key, LaGetStr(kSubject.def));
  s.operatingSystem = section.text(kOperatingSystem);
  s.remoteDir = section.text(kRemoteDir);
  s.enableAudit = section.flag(kEnableAudit);
  s.cleanOldAudit = section.flag(kCleanOldAudit);
  s.enableCsv = section.flag(kEnableCsv);
  s.csvAppendToName = section.number(kCsvAppendToName);
  s.csvSeparator = section.number(kCsvSeparator);
  s.csvWriteHeader = section.flag(kCsvWriteHeader);
  s.csvBaseName = section.text(kCsvBaseName);
  s.auditLogDir = section.text(kAuditLogDir);
  s.outputForEveryone = section.flag(kOutputForEveryone);

  std::vector<std::string> columns;
  const std::string csvSection = sectionName + "_csv";
  // Keys f0, f1, ... are read in order until the first empty or missing one: with f0, f1 and f3
  // set, only two columns are read.
  for (int i = 0;; ++i) {
    std::string column = os::getProfileString(file, csvSection, "f" + std::to_string(i), "");
    if (column.empty()) break;
    columns.push_back(column);
  }
  // An empty list keeps the default columns rather than producing a CSV with no fields.
  if (!columns.empty()) s.csvColumns = columns;
  return s;
}

AuditSettings readAuditSettings(const SettingsSection& section) {
  return readAuditSettings(section.file(), section.section());
}

}  // namespace zt
