#pragma once

#include <string>

#include "platform/os/system/SystemLog.h"

namespace zt {

// The library's event log: the system log under the source "Zentorra:" + task.
// "common.ini" (configuration directory) [eventlog] `write` switches it on and
// is read at every report; [eventlog] `socket` names the log's socket
// (default "/dev/log"). Made for each report; any thread.
class CEventLog {
 public:
  explicit CEventLog(const std::string& task);

  // Sends one text as an error, a warning or information. There is nothing to
  // register on this system, so a source always exists. False when the log
  // did not take the text (it is then dropped).
  bool Report(os::SystemLogType type, const std::string& text);

  const std::string& source() const { return source_; }

 private:
  std::string source_;
  std::string socketPath_;
};

// Whether "common.ini" [eventlog] write is non-zero.
bool eventLogEnabled();

// writeEventLog's work: with the switch on, `text` is reported as an error or
// as information, and an error goes to standard error as "source - text" too.
void reportToEventLog(const std::string& task, const std::string& text, bool isError);

}  // namespace zt
