#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/os/files/MountTable.h"
#include "plugins/dialogframe/DialogPort.h"
#include "plugins/ztopAuditInfo/EventLogMapping.h"

namespace zt {

// What the assistant reads besides the dialog: the log's folder, its own
// copy of the chosen mapping, the mount table, this computer's audit rules
// and the pause before the search. Tests give their own.
struct AssistantSources {
  std::string logFolder;
  EventLogMapping mapping;
  std::vector<os::MountEntry> mounts;
  bool rulesRead = false;
  std::string rulesText;
  std::function<void(int ms)> wait;
};

// Records the search reads at most.
constexpr int kAssistantRecordLimit = 10000;

// The model of dialog 10002 "Path Prefix Assistant": the folder to test,
// the test itself (make and delete a test file, look backwards in the log
// for the open that names it) with its report, and the prefix it found.
// Owned by the view (or a test); dialog thread only.
class CAuditAssistantDlg {
 public:
  static constexpr int kDialogId = 10002;

  // `result` is the path prefix as dialog 10000 shows it.
  CAuditAssistantDlg(std::string monitoredDir, std::string result, AssistantSources sources,
                     DialogPort& port);

  std::string monitoredDir;  // 10026
  std::string report;        // 10030, lines ending in "\r\n"
  std::string result;        // what OK puts into 10009

  bool testEnabled() const { return !monitoredDir.empty(); }
  // "Browse" (10003): a folder on a mounted share becomes its network form.
  bool browse();
  // "Create / Delete / Look for ZENTORRA.TEST" (10029).
  void test();

 private:
  void add(const std::string& line) { report += line + "\r\n"; }
  // The search; true when the open was found.
  bool search(const std::string& folder, const std::string& fileName);
  void adviseRule(const std::string& local, const std::string& server);

  AssistantSources sources_;
  DialogPort& port_;
};

}  // namespace zt
