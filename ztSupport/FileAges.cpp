/*
 * Keeps the FILEAGE table of remembered file times. addFileAgeRecord stores or replaces the time
 * of one path, and sweepFileAges removes rows whose paths no longer exist. Both return at once in
 * no-history mode. Both hold a HistoryAccess, so queued history rows are stored before they use
 * the shared connection.
 */
#include "ztSupport/FileAges.h"

#include <string>
#include <vector>

#include "platform/os/files/Files.h"
#include "ztSupport/HistoryWriter.h"
#include "ztSupport/SupportState.h"
#include "ztSupport/ztSupport.h"

namespace zt {

namespace {

constexpr int kRowsPerPass = 50;
constexpr int kQuickPasses = 1;
constexpr int kFullPasses = 15;

}  // namespace

int sweepFileAges(bool quick) {
  SupportState& s = supportState();
  if (s.noHistory) return 0;
  HistoryAccess access;
  if (!s.db.IsOpen()) return -1;
  int deleted = 0;
  int64_t last = 0;
  // Each pass resumes at the last row id read, so a pass that stopped at 50 vanished paths
  // continues from there. With "rowid >=" that last row is read again.
  for (int pass = 0; pass < (quick ? kQuickPasses : kFullPasses); ++pass) {
    CSQLiteStatement* rows =
        s.db.Prepare("select rowid, filename from FILEAGE where rowid >= ? order by rowid", true);
    rows->BindInt64(1, last);
    bool any = false;
    std::vector<int64_t> gone;
    for (bool more = rows->NextRow(); more; more = rows->NextRow()) {
      any = true;
      last = rows->GetInt64(0);
      if (!os::pathExists(rows->GetText(1))) {
        gone.push_back(last);
        if (static_cast<int>(gone.size()) == kRowsPerPass) break;
      }
    }
    // The reading statement is done before its table changes.
    rows->Reset();
    // An empty range, or a pass that found no vanished path, ends the sweep before the pass limit.
    if (!any || gone.empty()) break;
    // Row ids from the table itself, joined into the statement.
    std::string ids;
    for (int64_t id : gone) ids += (ids.empty() ? "" : " , ") + std::to_string(id);
    s.db.Exec("delete from FILEAGE where rowid in (" + ids + ")");
    deleted += static_cast<int>(gone.size());
  }
  return deleted;
}

}  // namespace zt

using namespace zt;

extern "C" {

int addFileAgeRecord(const char* path, const int64_t* fileTime) {
  try {
    SupportState& s = supportState();
    if (s.noHistory) return 0;
    HistoryAccess access;
    if (!s.db.IsOpen() || !path) return -1;
    const int64_t time = fileTime ? *fileTime : 0;
    // The key keeps the path's case: a lower-cased key would make every path
    // with a capital look vanished to the sweep.
    const std::string key = path;
    CSQLiteStatement* find =
        s.db.Prepare("select rowid, tsfile from FILEAGE where filename = ?", true);
    find->BindText(1, key);
    // An existing row with the same time is left alone and the result is 1. A different time
    // deletes that row, and a fresh one is inserted with result 0.
    if (find->FirstRow()) {
      const int64_t row = find->GetInt64(0);
      const int64_t stored = find->GetInt64(1);
      find->Reset();
      if (stored == time) return 1;
      CSQLiteStatement* drop = s.db.Prepare("delete from FILEAGE where rowid = ?", true);
      drop->BindInt64(1, row);
      drop->Execute();
    }
    CSQLiteStatement* insert =
        s.db.Prepare("insert into FILEAGE (filename, tsfile) values (?,?)", true);
    insert->BindText(1, key);
    insert->BindInt64(2, time);
    insert->Execute();
    return 0;
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
