#include "ztSupport/NoHistoryLog.h"

#include <cstdio>

#include "platform/os/files/FileModes.h"
#include "platform/os/files/Files.h"
#include "platform/os/files/TextFile.h"
#include "platform/os/system/DateTime.h"
#include "ztLib/NamedEvents.h"
#include "ztSupport/TaskFolder.h"

namespace zt {

namespace {

// Seconds of a local wall-clock reading on a line without time-zone jumps, so that
// differences are what the clock on the wall shows.
int64_t wallSeconds(int year, int month, int day, int hour, int minute, int second) {
  return os::daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

std::string logPath(const std::string& task, const os::LocalTime& day) {
  char name[32];
  std::snprintf(name, sizeof(name), "history_%04d%02d%02d.log", day.year, day.month, day.day);
  return taskDirectory(task) + name;
}

}  // namespace

int64_t minutesSince2013(os::Timestamp now) {
  const os::LocalTime t = os::toLocalTime(now);
  const int64_t seconds = wallSeconds(t.year, t.month, t.day, t.hour, t.minute, t.second) -
                          wallSeconds(2013, 1, 1, 1, 1, 1);
  // Whole minutes: a time before the start counts towards it, as the difference
  // of two dates is cut.
  return seconds / 60;
}

bool appendNoHistoryLine(const std::string& task, const std::string& text,
                         const std::string& second) {
  if (!isSafeTaskName(task.c_str())) return false;
  const os::Timestamp now = os::clockNow();
  const os::LocalTime today = os::toLocalTime(now);
  const std::string path = logPath(task, today);
  // The name itself: a link planted as today's log is no new day.
  bool isLink = false;
  uint64_t links = 0;
  if (!os::statName(path, isLink, links)) {
    for (int back = 7; back <= 16; ++back) {
      os::LocalTime old;
      os::dateTimeToLocal(
          os::dateTimeFromLocal(today.year, today.month, today.day - back, 12, 0, 0), old);
      os::removeFile(logPath(task, old));
    }
  }
  char stamp[16];
  std::snprintf(stamp, sizeof(stamp), "%02d%02d%02d: ", today.hour, today.minute, today.second);
  std::string line = stamp + text;
  if (!second.empty()) line += " " + second;
  // The log is the task's history here, and as private as a history file.
  // Another account may write the task's folder: a link or FIFO planted as
  // the log is never written through or waited for.
  os::TextFileWriter file;
  os::NameKind kind;
  if (!file.openOwn(path, getNullDaclSecurityAttributes()->mode, os::OwnFileOpen::kAppend, kind)) {
    if (kind != os::NameKind::kRegularFile) os::reportRefusedName(path, kind, false);
    return false;
  }
  // Text mode writes the LF as CR LF.
  return file.write(line + "\n") && file.close();
}

}  // namespace zt
