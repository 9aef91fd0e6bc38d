#include "ztSupport/Alerts.h"

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/la/Localisation.h"
#include "platform/os/processes/Process.h"
#include "platform/os/system/Clock.h"
#include "platform/os/system/ComputerName.h"
#include "platform/os/system/Locales.h"
#include "platform/os/system/StandardError.h"
#include "ztLib/EmailAddress.h"
#include "ztLib/Locale.h"
#include "ztLib/MailQueueWriter.h"
#include "ztLib/Text.h"
#include "ztSupport/HistoryWriter.h"
#include "ztSupport/SupportState.h"
#include "ztSupport/ztSupport.h"

namespace zt {

namespace {

constexpr int64_t kRepeatAfterMinutes = 30;
constexpr int32_t kCombineSeconds = 30;
constexpr size_t kSubjectMax = 70;
constexpr size_t kSubjectKept = 66;
constexpr char kFileQuery[] =
    "select filename, filenameori from ztevents where run_id = ?   and id = ?";

// The last alert mail of the process. Annotations come from several threads
// (the host's, plug-in workers), so it has a lock of its own.
struct AlertState {
  std::mutex mutex;
  // Guarded by mutex.
  bool sent = false;
  os::Timestamp time;
  std::string text;
};

AlertState& alertState() {
  static AlertState state;
  return state;
}

// True when the same text went out fewer than 30 whole minutes ago; otherwise
// `now` and the text become the last alert.
bool repeatsLastAlert(const std::string& message, os::Timestamp now) {
  AlertState& a = alertState();
  std::lock_guard<std::mutex> lock(a.mutex);
  if (a.sent && a.text == message) {
    const int64_t minutes = (now.seconds - a.time.seconds) / 60;
    if (minutes < kRepeatAfterMinutes) return true;
  }
  a.sent = true;
  a.time = now;
  a.text = message;
  return false;
}

// An alert that could not be queued does not count as the last one sent, so
// that the same text tries again at once.
void forgetLastAlert(const std::string& message, os::Timestamp when) {
  AlertState& a = alertState();
  std::lock_guard<std::mutex> lock(a.mutex);
  if (a.sent && a.text == message && a.time == when) a.sent = false;
}

struct TaskAlert {
  std::string task;
  std::string target;
  std::string sender;
};

TaskAlert taskAlert() {
  ProcessLockGuard lock(processLock());
  const SupportState& s = supportState();
  return {s.taskName, s.alertAddress, s.alertSender};
}

// The current event's file, "file (previous)" when it has a previous name;
// "???" when there is none.
std::string currentEventFileText() {
  const int64_t run = getCurrentRun();
  const int64_t event = getCurrentEventNumber();
  SupportState& s = supportState();
  if (run == -1 || event == -1 || s.noHistory) return "???";
  HistoryAccess access;
  CSQLiteStatement* query = nullptr;
  std::string text = "???";
  try {
    query = s.db.Prepare(kFileQuery, false);
    query->BindInt64(1, run);
    query->BindInt64(2, event);
    if (query->FirstRow()) {
      text = query->GetText(0);
      if (!query->IsNull(1)) text += " (" + query->GetText(1) + ")";
    }
  } catch (const CSQLiteException&) {
    text = "???";
  }
  try {
    if (query) s.db.Release(query);
  } catch (const CSQLiteException&) {
  }
  return text;
}

bool uiLanguageIsGerman() {
  const os::LocaleInfo* info = os::findLocale(static_cast<uint32_t>(LaGetCurrentLang()));
  return info && info->abbrevLanguage && equalsNoCase(info->abbrevLanguage, "deu");
}

std::string alertSubject(const std::string& task, const std::string& kind,
                         const std::string& message) {
  std::string subject = "[Zentorra:" + task + "] " + kind + " " + message;
  bool longer = false;
  firstCodePoints(subject, kSubjectMax, &longer);
  if (longer) subject = firstCodePoints(subject, kSubjectKept) + "...";
  return replaceAll(replaceAll(subject, "\r", ""), "\n", " ");
}

void mailAlert(const TaskAlert& alert, const std::string& kind, const std::string& message,
               bool withFile) {
  const os::Timestamp now = os::clockNow();
  if (repeatsLastAlert(message, now)) return;
  std::string body = message + LaGetStr("\r\nDate/Time: ") + localeDateTimeText(now) +
                     LaGetStr("\r\nComputer: ") + os::computerName() + "\r\n";
  if (withFile) body += "File: " + currentEventFileText() + "\r\n";
  // Messages and the event's file are outside input: no inclusions.
  body = withoutInclusionMarks(body);
  CMailQueueWriter writer(alertSubject(alert.task, kind, message),
                          uiLanguageIsGerman() ? kMailEncodingQuotedPlain : kMailEncodingQuotedOff);
  const std::string result =
      writer.QueueMessage(wrapEmailAddress(alert.target), body, alert.task.c_str(), kCombineSeconds,
                          alert.sender.empty() ? nullptr : alert.sender.c_str(), false, nullptr,
                          nullptr, nullptr, nullptr);
  if (result.rfind("ERROR", 0) == 0) {
    forgetLastAlert(message, now);
    os::writeStandardError("Error trying to send email message\n");
  }
}

// The command learns the task, the kind and the message from its own
// environment block; the library's process environment is left alone, and
// the message never becomes part of the command line. The child is not
// waited for, and is reaped without any signal handler when it ends.
void runAlertCommand(const TaskAlert& alert, const std::string& kind, const std::string& message) {
  const size_t first = alert.target.find_first_not_of('!');
  if (first == std::string::npos) return;
  const std::string command = alert.target.substr(first);
  const std::string text = replaceAll(replaceAll(message, "\n", " "), "\r", "");
  const std::vector<std::string> env = os::environmentWith({
      {"ZT_TASK", alert.task},
      {"ZT_ADMIN_SUB", kind},
      {"ZT_ADMIN_MSG", text},
  });
  os::ChildProcess::start({os::commandInterpreter(), "-c", command}, env);
}

}  // namespace

void raiseAlert(const std::string& kind, const std::string& message, bool withFile) {
  const TaskAlert alert = taskAlert();
  if (alert.target.empty()) return;
  try {
    if (alert.target[0] == '!') {
      runAlertCommand(alert, kind, message);
    } else {
      mailAlert(alert, kind, message, withFile);
    }
  } catch (...) {
    if (alert.target[0] != '!') os::writeStandardError("Error trying to send email message\n");
  }
}

}  // namespace zt
