#include "host/SyncPoint.h"

#include <sqlite3.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "platform/os/files/FileWriting.h"
#include "platform/os/files/Files.h"
#include "platform/os/files/TextFile.h"
#include "platform/os/system/DateTime.h"

namespace zt::host {

namespace {

using std::chrono::duration_cast;
using std::chrono::nanoseconds;
using SystemClock = std::chrono::system_clock;

constexpr char kRunning[] = "running";
constexpr char kStopped[] = "stopped";
// How long the start waits for a writer of the history to let go.
constexpr int kBusyTimeoutMs = 3000;

int64_t nanosOf(SystemTime t) { return duration_cast<nanoseconds>(t.time_since_epoch()).count(); }

SystemTime timeOfNanos(int64_t n) {
  return SystemTime(duration_cast<SystemClock::duration>(nanoseconds(n)));
}

// A start time as the history writes it, "2015-06-01 14:03:07.002", in local
// time; false for anything else.
bool readHistoryTime(const char* text, SystemTime& out) {
  int year, month, day, hour, minute, second;
  if (!text || std::sscanf(text, "%4d-%2d-%2d %2d:%2d:%2d", &year, &month, &day, &hour, &minute,
                           &second) != 6) {
    return false;
  }
  const os::Timestamp t =
      os::timestampFromDateTime(os::dateTimeFromLocal(year, month, day, hour, minute, second));
  out = SystemTime(duration_cast<SystemClock::duration>(std::chrono::seconds(t.seconds)));
  return true;
}

struct LastRun {
  int64_t id = -1;
  bool ended = false;
  bool startKnown = false;
  SystemTime start;
};

// The last row of ztruns; false when the history cannot be read or has none.
bool readLastRun(const std::string& database, LastRun& run) {
  if (!os::isRegularFile(database)) return false;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_stmt* st = nullptr;
  bool found = false;
  if (sqlite3_prepare_v2(db, "SELECT id, dtstart, dtend FROM ztruns ORDER BY id DESC LIMIT 1", -1,
                         &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    found = true;
    run.id = sqlite3_column_int64(st, 0);
    run.startKnown =
        readHistoryTime(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)), run.start);
    run.ended = sqlite3_column_type(st, 2) != SQLITE_NULL;
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return found;
}

}  // namespace

bool writeSyncPoint(const std::string& path, const SyncPoint& point) {
  char line[96];
  std::snprintf(line, sizeof line, "%" PRId64 " %" PRId64 " %s\n", point.run, nanosOf(point.at),
                point.stopped ? kStopped : kRunning);
  return os::replaceFileContent(path, line);
}

bool readSyncPoint(const std::string& path, SyncPoint& point) {
  std::string text;
  os::NameKind kind;
  if (!os::readOwnTextFile(path, text, kind)) return false;
  int64_t run = 0;
  int64_t at = 0;
  char state[16] = {};
  if (std::sscanf(text.c_str(), "%" SCNd64 " %" SCNd64 " %15s", &run, &at, state) != 3)
    return false;
  const std::string word = state;
  if (word != kRunning && word != kStopped) return false;
  point.run = run;
  point.at = timeOfNanos(at);
  point.stopped = word == kStopped;
  return true;
}

bool findUnfinishedRun(const std::string& database, const std::string& syncPointFile,
                       SystemTime& since) {
  LastRun run;
  if (!readLastRun(database, run) || run.ended) return false;
  SyncPoint point;
  const bool kept = readSyncPoint(syncPointFile, point);
  if (kept && point.run == run.id) {
    // Stopped as asked, but its end could not be recorded: nothing was missed.
    if (point.stopped) return false;
    since = point.at;
    return true;
  }
  // Ended before it kept a sync point of its own: it saw nothing that the run
  // before had not handled before its last one, nor before its own start.
  // A start time that cannot be read gives everything that is there.
  since = run.startKnown ? run.start : SystemTime();
  if (kept) since = std::min(since, point.at);
  return true;
}

}  // namespace zt::host
