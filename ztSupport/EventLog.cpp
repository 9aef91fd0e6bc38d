/*
 * Sends task reports to the system log when the common.ini switch is on and echoes errors to
 * standard error. CEventLog fixes its source name and socket path when it is made.
 * reportToEventLog makes one per report after checking the switch. writeEventLog is the plain-C
 * entry.
 */
#include "ztSupport/EventLog.h"

#include "platform/os/files/Profile.h"
#include "platform/os/system/StandardError.h"
#include "ztLib/Text.h"
#include "ztSupport/TaskFolder.h"
#include "ztSupport/ztSupport.h"

namespace zt {

namespace {

// The longest source name the event log keeps.
constexpr size_t kSourceCodePoints = 518;

std::string commonIni() { return configDirectory() + "common.ini"; }

}  // namespace

// "Zentorra:" is prepended before the cut to kSourceCodePoints code points, so a long task name
// loses its tail.
CEventLog::CEventLog(const std::string& task)
    : source_(firstCodePoints("Zentorra:" + task, kSourceCodePoints)),
      socketPath_(
          os::getProfileString(commonIni(), "eventlog", "socket", os::kDefaultSystemLogSocket)) {}

bool CEventLog::Report(os::SystemLogType type, const std::string& text) {
  return os::writeSystemLog(socketPath_, source_, type, text);
}

bool eventLogEnabled() { return os::getProfileInt(commonIni(), "eventlog", "write", 0) != 0; }

void reportToEventLog(const std::string& task, const std::string& text, bool isError) {
  if (!eventLogEnabled()) return;
  CEventLog log(task);
  log.Report(isError ? os::SystemLogType::kError : os::SystemLogType::kInformation, text);
  // One line on the terminal, as annotations are; the event log keeps the text.
  if (isError) os::writeStandardError(escapeControls(log.source() + " - " + text) + "\n");
}

}  // namespace zt

extern "C" {

void writeEventLog(const char* task, const char* text, unsigned char isError) {
  try {
    // Null texts become empty strings, and every exception is swallowed so none crosses the C
    // boundary.
    zt::reportToEventLog(task ? task : "", text ? text : "", isError != 0);
  } catch (...) {
  }
}

}  // extern "C"
