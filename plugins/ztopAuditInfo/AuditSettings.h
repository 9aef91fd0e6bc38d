#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugins/frame/SettingsSection.h"

namespace zt {

// The plug-in's keys, in its section of the task file.
namespace auditkeys {
inline constexpr SettingKey kHowOften{"", "howoften", "0"};
inline constexpr SettingKey kEmailTo{"", "emailto", ""};
inline constexpr SettingKey kOutputDir{"", "outputdir", ""};
inline constexpr SettingKey kSendEmail{"", "sendemail", "0"};
inline constexpr SettingKey kSubject{"", "subject", "Audit information"};
inline constexpr SettingKey kOperatingSystem{"", "opersys", "Linux"};
inline constexpr SettingKey kRemoteDir{"", "remotedir", ""};
inline constexpr SettingKey kEnableAudit{"", "enableAudit", "1"};
inline constexpr SettingKey kCleanOldAudit{"", "cleanOldAudit", "0"};
inline constexpr SettingKey kEnableCsv{"", "enableCSV", "0"};
inline constexpr SettingKey kCsvAppendToName{"", "csvAppendToName", "3"};
inline constexpr SettingKey kCsvSeparator{"", "csvSeparator", "1"};
inline constexpr SettingKey kCsvWriteHeader{"", "csvWriteHeader", "1"};
inline constexpr SettingKey kCsvBaseName{"", "csvBaseName", ""};
// The folder of the audit daemon's log files.
inline constexpr SettingKey kAuditLogDir{"", "auditlogdir", "/var/log/audit"};
// Report and CSV files readable and writable by everyone (a service and a
// desktop both write them); 0 gives them owner and group rights.
inline constexpr SettingKey kOutputForEveryone{"", "outputForEveryone", "1"};
}  // namespace auditkeys

// The CSV columns when the "_csv" section names none.
extern const std::vector<std::string> kDefaultAuditCsvColumns;

// The plug-in's settings as the task file holds them. Plain value.
struct AuditSettings {
  int32_t howOften = 0;  // minutes; 0 mails each report at once
  std::string emailTo;
  std::string outputDir;
  bool sendEmail = false;
  std::string subject = "Audit information";
  std::string operatingSystem = "Linux";  // the mapping file's title
  std::string remoteDir;                  // path prefix
  bool enableAudit = true;
  bool cleanOldAudit = false;
  bool enableCsv = false;
  int32_t csvAppendToName = 3;
  int32_t csvSeparator = 1;
  bool csvWriteHeader = true;
  std::string csvBaseName;
  std::vector<std::string> csvColumns = kDefaultAuditCsvColumns;  // "_csv" f0, f1, ...
  std::string auditLogDir = "/var/log/audit";
  bool outputForEveryone = true;
};

// The settings of `section` in `file`; the subject's default is localised.
AuditSettings readAuditSettings(const std::string& file, const std::string& section);
AuditSettings readAuditSettings(const SettingsSection& section);

}  // namespace zt
