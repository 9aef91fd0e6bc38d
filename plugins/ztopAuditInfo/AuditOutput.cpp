#include "plugins/ztopAuditInfo/AuditOutput.h"

#include <cstring>
#include <vector>

#include "platform/la/Localisation.h"
#include "platform/os/files/ConfinedPaths.h"
#include "platform/os/files/FileWriting.h"
#include "platform/os/files/Files.h"
#include "platform/os/files/Profile.h"
#include "platform/os/files/TextFile.h"
#include "platform/os/files/UniqueFd.h"
#include "platform/os/processes/Executable.h"
#include "platform/os/system/ComputerName.h"
#include "platform/os/system/LastError.h"
#include "platform/securitylog/SecurityLog.h"
#include "plugins/ztopAuditInfo/AuditCsv.h"
#include "plugins/ztopAuditInfo/AuditDigest.h"
#include "plugins/ztopAuditInfo/AuditInstance.h"
#include "plugins/ztopAuditInfo/AuditReport.h"
#include "ztLib/DelimitedList.h"
#include "ztLib/FileState.h"
#include "ztLib/MailQueueWriter.h"
#include "ztLib/NamedEvents.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/SystemError.h"
#include "ztLib/Text.h"
#include "ztLib/WildcardPattern.h"
#include "ztLib/support/extdep.h"

namespace zt {
namespace {

constexpr int64_t kOldReportSeconds = 604800;

std::string templatePath(const AuditInstance& instance) {
  return withTrailingSeparator(getFileDirectory(instance.configPath())) + instance.taskName() +
         "/template.txt";
}

std::string readTemplate(const AuditInstance& instance) {
  std::string text;
  if (!os::readTextFile(templatePath(instance), text)) return "%DEFAULT%\n";
  return text;
}

// The folder of an output file, opened for the writes into it: a root task's
// output folder may lie where another account writes (an account the reports
// are shared with), and that account must not point the writes elsewhere by
// swapping the folder, or one on its way, for a link. A link is passed only
// when its owner owns what it leads to, or it is root's own. None with the
// last error set.
os::UniqueFd openOutputFolder(const std::string& folder) {
  const std::string path = securitylog::canonicalName(folder);
  os::UniqueFd held = path.size() > 1 && path[0] == '/'
                          ? os::openForReadingBelow("/", path)
                          : os::openFolder(path.empty() ? std::string(".") : path);
  if (!held.valid()) {
    if (os::lastError() == os::kErrorFileNotFound) os::setLastError(os::kErrorPathNotFound);
    return held;
  }
  os::FileInfo info;
  if (!os::statOpenFile(held.get(), info)) return os::UniqueFd();
  if (!info.isDirectory) {
    os::setLastError(os::kErrorDirectory);
    return os::UniqueFd();
  }
  return held;
}

// The rights of a new CSV file, which the desktop and the service both
// append to: everyone's by default, else those of the system's shared files.
// Given as the file is made, on the file itself.
uint32_t csvFileMode(const AuditSettings& s) {
  return s.outputForEveryone ? 0666 : (readObjectSecurity().mode & 0666);
}

// Appends `text` (text mode) to the CSV file `name` of the open folder, never
// through a link and never waiting at a FIFO: a new file gets the header and
// its rights as it is made. `existed` says whether a file stood there.
bool writeCsvText(int folder, const std::string& name, const std::string& header,
                  const std::string& row, const AuditSettings& s, bool& existed) {
  os::NameKind kind;
  const uint32_t mode = csvFileMode(s);
  os::UniqueFd fd(os::openOwnFileIn(folder, name, mode, os::OwnFileOpen::kCreateNew, kind));
  std::string text = row;
  existed = !fd.valid() &&
            (os::lastError() == os::kErrorFileExists || kind != os::NameKind::kRegularFile);
  if (fd.valid()) {
    text = header + row;
  } else if (os::lastError() == os::kErrorFileExists) {
    fd = os::openOwnFileIn(folder, name, mode, os::OwnFileOpen::kAppend, kind);
  }
  if (!fd.valid()) return false;
  const std::string bytes = os::withCrLf(text);
  return os::writeAll(fd.get(), bytes.data(), bytes.size()) && os::closeFile(fd);
}

std::string recipients(const std::string& emailTo) {
  std::vector<std::string> list;
  const CDelimitedList delimited(';', '\0');
  delimited.Split(emailTo, list, true);
  return delimited.Join(list);
}

// Report texts hold file names and texts of the log: they name no file for
// the mail service to include.
void queueMail(const std::string& subject, const std::string& emailTo, const std::string& body) {
  CMailQueueWriter writer(subject, kMailEncodingQuotedOff);
  writer.QueueMessage(recipients(emailTo), withoutInclusionMarks(body), nullptr, 0, nullptr, false,
                      nullptr, nullptr, nullptr, nullptr);
}

int appendAuditCsvRow(AuditInstance& instance, const CTaskEnvironment& env,
                      const AuditEventValues& values) {
  AuditSettings& s = instance.settings();
  const std::string row = expandAuditText(instance.csvRowTemplate, env, values, true);
  const std::string file =
      auditCsvFileName(s.outputDir, s.csvBaseName, s.csvAppendToName, os::clockNow());
  const std::string header = s.csvWriteHeader ? instance.csvHeader + "\n" : std::string();
  bool exists = false;
  const os::UniqueFd folder(openOutputFolder(os::folderOfPath(file)));
  const bool written = folder.valid() && writeCsvText(folder.get(), os::fileNameOfPath(file),
                                                      header, row + "\n", s, exists);
  if (!written) {
    const std::string error = getLastErrorText();
    AuditInstance::noteRun(
        kAnnotationError,
        file + ": " + LaGetStr(exists ? "Could not open CSV file!" : "Could not create CSV file!") +
            " " + error);
    s.enableCsv = false;
  }
  return kPluginDone;
}

}  // namespace

void setUpAuditOutput(AuditInstance& instance) {
  instance.templateText = readTemplate(instance);
  const AuditSettings& s = instance.settings();
  if (!s.enableCsv) return;
  instance.csvSeparatorText = auditCsvSeparator(s.csvSeparator);
  const AuditCsvLayout layout = buildAuditCsvLayout(s.csvColumns, instance.csvSeparatorText);
  instance.csvHeader = layout.header;
  instance.csvRowTemplate = layout.rowTemplate;
}

int handleAuditEvent(AuditInstance& instance, const std::string& path, const char* reason,
                     const std::string* oldPath) {
  // The event may come before the record of what made it is in the log.
  const bool deletion = std::strcmp(reason, "FILEDEL") == 0 || std::strcmp(reason, "DIRDEL") == 0;
  instance.awaitEventRecord(path, deletion);
  std::string key;
  const AuditFileRecord* record = instance.findEventFile(path, &key);
  AuditInstance::noteEvent(kAnnotationDetail, "Searching for file " + key + " in the security log");
  const std::string noInfo = LaGetStr("No auditing info found for file/directory");
  std::string found = path;
  if (record == nullptr) {
    AuditInstance::noteEvent(kAnnotationInfo, noInfo + " " + key);
    if (oldPath == nullptr) return kPluginDone;
    record = instance.findEventFile(*oldPath, &key);
    if (record == nullptr) {
      AuditInstance::noteEvent(kAnnotationInfo, noInfo + " " + key);
      return kPluginDone;
    }
    found = *oldPath;
  }

  const AuditReport report = formatAuditFileRecord(*record, found, os::executablePath());
  const AuditEventValues values{report.text, report.user, report.program, report.computer};
  CTaskEnvironment env(instance.taskName(), instance.runId());
  const std::string& monitored = instance.monitoredFolder();
  if (oldPath != nullptr) {
    env.SetRenameVariables(monitored, reason, path, *oldPath, getCurrentEventNumber());
  } else {
    env.SetFileVariables(monitored, reason, path, getCurrentEventNumber());
  }
  const std::string text = expandAuditText(instance.templateText, env, values);

  const AuditSettings& s = instance.settings();
  if (s.enableAudit && writeAuditEventFile(instance, text, path) != kPluginDone) {
    return kPluginFailed;
  }
  if (!report.successLine.empty()) AuditInstance::noteEvent(kAnnotationInfo, report.successLine);
  if (s.sendEmail) {
    if (s.howOften != 0) {
      {
        std::lock_guard<std::mutex> lock(instance.digestMutex);
        instance.digest.push_back(text);
      }
      AuditInstance::noteEvent(kAnnotationInfo, LaGetStr("EMail with Audit info prepared"));
    } else {
      queueMail(s.subject + " " + path, s.emailTo, text);
      AuditInstance::noteEvent(
          kAnnotationInfo,
          std::string(LaGetStr("EMail with Audit info was sent to")) + " " + s.emailTo);
    }
  }
  if (s.enableCsv) return appendAuditCsvRow(instance, env, values);
  return kPluginDone;
}

int writeAuditEventFile(AuditInstance& instance, const std::string& text, const std::string& path) {
  const std::string& folderPath = instance.settings().outputDir;
  const std::string base = "event_" + std::to_string(getCurrentEventNumber()) + "_" +
                           getFileTitle(withoutTrailingSeparators(path)) + ".txt";
  const std::string name = withTrailingSlash(folderPath) + base;
  // Written beside and renamed into place in the folder that was checked:
  // another task watching the folder sees the whole report, a link or FIFO
  // planted under the name is replaced, not followed, and the report has
  // the task's own rights from the start.
  const os::UniqueFd folder(openOutputFolder(folderPath));
  os::TemporaryFile file;
  if (!folder.valid() || !file.createIn(folder.get(), base) || !file.setMode(os::newFileMode()) ||
      !file.write(os::withCrLf(text)) || !file.publish(base, true)) {
    const std::string error = "Could not open file " + name + ": " + getLastErrorText();
    instance.setError(cutToBytes(error, 500));
    AuditInstance::noteRun(kAnnotationError, instance.errorText());
    return kPluginFailed;
  }
  AuditInstance::noteEvent(kAnnotationInfo,
                           std::string(LaGetStr("Audit info written to file")) + " " + name);
  return kPluginDone;
}

int startAuditDigestClock(AuditInstance& instance) {
  instance.firstTimer = false;
  const os::Timestamp now = os::clockNow();
  instance.digestBase =
      os::dateTimeFromTimestamp(auditDigestStartBase(now, instance.settings().howOften));
  return secondsToNextFullHour(now);
}

void runAuditTimerOutput(AuditInstance& instance) {
  const AuditSettings& s = instance.settings();
  if (s.sendEmail &&
      auditDigestDue(s.howOften, os::timestampFromDateTime(instance.digestBase), os::clockNow())) {
    sendAuditDigest(instance);
  }
  if (s.enableAudit && s.cleanOldAudit) cleanOldAuditFiles(instance);
}

void sendAuditDigest(AuditInstance& instance) {
  instance.digestBase = os::dateTimeNow();
  const AuditSettings& s = instance.settings();
  std::lock_guard<std::mutex> lock(instance.digestMutex);
  if (instance.digest.empty()) return;
  queueMail(s.subject, s.emailTo,
            auditDigestBody(instance.monitoredFolder(), os::computerName(), instance.digest));
  instance.digest.clear();
  AuditInstance::noteRun(kAnnotationInfo,
                         std::string(LaGetStr("EMail with Audit info sent to")) + " " + s.emailTo);
}

void cleanOldAuditFiles(const AuditInstance& instance) {
  const std::string folder = withTrailingSlash(instance.settings().outputDir);
  // Not in a folder swapped for another account's link.
  if (!openOutputFolder(folder).valid()) return;
  std::vector<os::DirectoryEntry> entries;
  if (!os::readDirectory(folder, entries)) return;
  const int64_t limit = os::clockNow().seconds - kOldReportSeconds;
  // Each removal passes the folder by the same rule again: it may have been
  // swapped for a link since it was looked at.
  const std::string held = securitylog::canonicalName(folder);
  const bool absolute = held.size() > 1 && held[0] == '/';
  for (const os::DirectoryEntry& e : entries) {
    if (e.isSymbolicLink || e.info.isDirectory || !matchesFileMask("event_*_*.txt", e.name)) {
      continue;
    }
    os::FileInfo info;
    if (!os::statPath(folder + e.name, info)) continue;
    // The birth time, or the last write where the file system keeps none.
    if (info.creation.seconds >= limit) continue;
    if (absolute) {
      os::removeNamedFileBelow("/", held + "/" + e.name);
    } else {
      os::removeFile(folder + e.name);
    }
  }
}

bool writeAuditSettings(const std::string& file, const std::string& sectionName,
                        const AuditSettings& s) {
  using namespace auditkeys;
  const SettingsSection section(file, sectionName);
  std::string remote = trim(s.remoteDir);
  if (!remote.empty()) remote = withTrailingSeparator(remote);
  bool ok = section.writeNumber(kHowOften, s.howOften) && section.write(kEmailTo, s.emailTo) &&
            section.write(kOutputDir, s.outputDir) &&
            section.writeNumber(kSendEmail, s.sendEmail ? 1 : 0) &&
            section.write(kSubject, s.subject) &&
            section.write(kOperatingSystem, s.operatingSystem) &&
            section.write(kRemoteDir, remote) && section.writeFlag(kEnableAudit, s.enableAudit) &&
            section.writeFlag(kCleanOldAudit, s.cleanOldAudit && s.enableAudit) &&
            section.writeFlag(kEnableCsv, s.enableCsv);
  const std::string csvSection = sectionName + "_csv";
  ok = ok && os::deleteProfileSection(file, csvSection);
  if (ok && s.enableCsv) {
    for (size_t i = 0; ok && i < s.csvColumns.size(); ++i) {
      ok = os::writeProfileString(file, csvSection, "f" + std::to_string(i), s.csvColumns[i]);
    }
    ok = ok && section.writeNumber(kCsvAppendToName, s.csvAppendToName) &&
         section.writeNumber(kCsvSeparator, s.csvSeparator) &&
         section.writeFlag(kCsvWriteHeader, s.csvWriteHeader) &&
         section.write(kCsvBaseName, s.csvBaseName);
  }
  return ok;
}

bool writeAuditSettings(const SettingsSection& section, const AuditSettings& settings) {
  return writeAuditSettings(section.file(), section.section(), settings);
}

}  // namespace zt
