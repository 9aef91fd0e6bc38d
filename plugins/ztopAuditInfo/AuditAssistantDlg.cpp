/*
 * Dialog model of the path-prefix assistant. browse stores a chosen folder, in its share form when
 * it has one. test makes and deletes a uniquely named file in that folder. search then reads the
 * security log backwards for the open event that names the file and takes the prefix from it. When
 * nothing is found, adviseRule suggests an audit rule. Every step writes lines to report through
 * add, and result holds the prefix found. search and adviseRule run only from test.
 */
#include "plugins/ztopAuditInfo/AuditAssistantDlg.h"

#include "platform/la/Localisation.h"
#include "platform/os/files/FileWriting.h"
#include "platform/os/files/Files.h"
#include "platform/os/files/UniqueFd.h"
#include "platform/os/system/Clock.h"
#include "platform/os/system/LastError.h"
#include "platform/securitylog/SecurityLog.h"
#include "plugins/ztopAuditInfo/AuditAssistant.h"
#include "ztLib/SystemError.h"
#include "ztLib/Text.h"

namespace zt {
namespace {

std::string withSlash(std::string s) {
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

// True when `text` ends in `end`; an empty `end` always matches.
bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

CAuditAssistantDlg::CAuditAssistantDlg(std::string monitoredDir, std::string result,
                                       AssistantSources sources, DialogPort& port)
    : monitoredDir(std::move(monitoredDir)),
      result(std::move(result)),
      sources_(std::move(sources)),
      port_(port) {}

// Returns false when the user cancels, and monitoredDir then stays as it was.
bool CAuditAssistantDlg::browse() {
  std::string chosen;
  if (!port_.browseForFolder(LaGetStr("Directory to monitor"), monitoredDir, chosen)) return false;
  // A folder on a mounted share is named as its server knows the share.
  const std::string network = os::networkShareForm(chosen, sources_.mounts);
  monitoredDir = withSlash(network.empty() ? chosen : network);
  return true;
}

void CAuditAssistantDlg::test() {
  result.clear();
  report.clear();
  // The trailing slash lets d + name form a path.
  const std::string d = withSlash(monitoredDir);
  AssistantFolder folder;
  // A failed split does not stop the file test; it only skips the log search below.
  const bool split = splitAssistantFolder(d, sources_.mounts, folder);
  const std::string name = assistantTestFileName(os::clockNow());
  // A share is reached through the folder it is mounted on.
  const std::string local = (folder.local.empty() ? d : folder.local) + name;
  add(std::string(LaGetStr("Create test file")) + " " + d + name);
  // Its name is known in advance: a link or FIFO planted there is never
  // written through or waited for, nor a file there emptied and removed.
  os::NameKind kind;
  os::UniqueFd file(os::openOwnFile(local, os::newFileMode(), os::OwnFileOpen::kCreateNew, kind));
  const std::string text = "zentorra test file\n";
  // Creating, writing all the text and closing must all succeed. A failure at any step reports the
  // last system error and returns before any removal.
  if (!file.valid() || !os::writeAll(file.get(), text.data(), text.size()) ||
      !os::closeFile(file)) {
    add(getLastErrorText());
    add(LaGetStr("Could not create test file"));
    return;
  }
  add(std::string(LaGetStr("Delete test file")) + " " + d + name);
  if (!os::removeFile(local)) {
    add(getLastErrorText());
    add(LaGetStr("Could not remove test file"));
    return;
  }
  if (!split) {
    add(LaGetStr("Can not determine computer to open the security log."));
    return;
  }
  if (folder.server.empty()) {
    add(LaGetStr("Scanning security log on the local computer."));
  } else {
    add(std::string(LaGetStr("Scanning security log on computer ")) + folder.server);
  }
  // The pause gives the audit system time to log the events before the search; tests may leave
  // wait unset.
  if (sources_.wait) sources_.wait(2000);
  // For a share the local folder is passed as "", so adviseRule speaks only of the server.
  if (!search(d, name)) adviseRule(folder.network.empty() ? folder.local : "", folder.server);
}

bool CAuditAssistantDlg::search(const std::string& root, const std::string& fileName) {
  // Event paths are found below the watched folder, so the prefix stands
  // for that folder: what the log names it by.
  const std::string relative = fileName;
  add("monitoredPathRoot=" + root);
  add("monitoredPathPath=");
  add("fileToFind=" + relative);
  auto log = securitylog::SecurityLog::open(sources_.logFolder);
  if (!log) {
    add(getLastErrorText());
    add(LaGetStr("Could not open security log"));
    return false;
  }
  // The leading "/" makes only a whole last component match, without regard to case:
  // "/srv/a/ZENTORRA.TEST_45090507" matches, "/srv/aZENTORRA.TEST_45090507" does not.
  const std::string wanted = "/" + toLowerAscii(relative);
  int count = 0;
  std::vector<securitylog::SecurityRecord> records;
  for (;;) {
    records.clear();
    size_t needed = 0;
    // A 1-byte buffer never holds a record, so the expected answer is the insufficient-buffer
    // error with `needed` set. Success here is treated as a failure.
    uint32_t error = log->read(securitylog::ReadDirection::kBackwards, 1, records, needed);
    if (error == 0) {
      add(LaGetStr("1 byte read was unexpected to be succesful"));
      return false;
    }
    // The search stops at the log's start or once more than kAssistantRecordLimit records have
    // been counted.
    if (error == os::kErrorHandleEof || count > kAssistantRecordLimit) {
      report += formatText("%i records read\r\n", count);
      add(LaGetStr("Could not find file in the security log"));
      add(
          LaGetStr("Make sure to follow the directions in the helpfile to setup auditing for this "
                   "directory."));
      return false;
    }
    size_t more = 0;
    // The buffer is the size the record asks, however large.
    if (error == os::kErrorInsufficientBuffer) {
      // The second read uses the size the first one asked for.
      error = log->read(securitylog::ReadDirection::kBackwards, needed, records, more);
    }
    if (error != 0) {
      add(os::systemErrorText(error));
      add(LaGetStr("error on read security log"));
      return false;
    }
    for (const securitylog::SecurityRecord& record : records) {
      ++count;
      // Only open events of the chosen mapping count. The file name is the record string at the
      // mapping's fileName position.
      if (record.eventId != sources_.mapping.openId()) continue;
      const std::string& name = mappedString(record.strings, sources_.mapping.fileName);
      add("Found File " + name);
      if (!endsWith(toLowerAscii(name), wanted)) continue;
      add(std::string(LaGetStr("Found ZENTORRA.TEST file in the security log:")) + " " + name);
      // The file name's length is cut off the logged name. "/export/data/ZENTORRA.TEST_45090507"
      // with root "/srv/data/" gives the prefix "/export/data/". A prefix equal to root, ignoring
      // case, means no prefix is needed.
      const std::string prefix = name.substr(0, name.size() - relative.size());
      if (!equalsNoCase(prefix, root)) {
        result = prefix;
        add(std::string(LaGetStr("Path Prefix to use:")) + " " + prefix);
      } else {
        result.clear();
        add(LaGetStr("You should leave Path Prefix empty."));
      }
      return true;
    }
  }
}

// A share gets advice for its server with the placeholder FOLDER. A local folder that a readable
// rule already covers gets no advice at all.
void CAuditAssistantDlg::adviseRule(const std::string& local, const std::string& server) {
  if (!server.empty()) {
    add(std::string(LaGetStr("On the file server, add an audit rule for the shared folder:")) +
        " " + server);
    add(auditRuleFor("FOLDER"));
    return;
  }
  // When the rules could not be read, the rule is advised anyway.
  if (sources_.rulesRead && auditRulesCover(auditRuleWatchedPaths(sources_.rulesText), local)) {
    return;
  }
  add(sources_.rulesRead ? LaGetStr("No audit rule of this computer covers the folder.")
                         : LaGetStr("The audit rules of this computer could not be read."));
  add(
      LaGetStr("Add this rule to /etc/audit/rules.d/zentorra.rules and load it with "
               "augenrules --load:"));
  add(auditRuleFor(local));
}

}  // namespace zt
