// newEvent inside the long transaction, committed by a ping every second as a host
// does, next to the floor: a plain prepared insert of the same rows into the same
// schema, committed every second too.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "ztSupport/tests/BenchInstallation.h"
#include "ztSupport/ztSupport.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using zt::bench::Installation;

std::string eventPath(int64_t i) { return "/data/in/sub/file_" + std::to_string(i) + ".txt"; }

void BM_NewEventWithPingEverySecond(benchmark::State& state) {
  Installation inst;
  if (createDatabase(inst.task().c_str()) != 0 || newRun() < 0) {
    state.SkipWithError("cannot create the database");
    return;
  }
  zt::bench::runWithPingEverySecond(
      state, [](int64_t i) { return newEvent("FN", eventPath(i).c_str(), nullptr) >= 0; },
      "newEvent failed");
}
BENCHMARK(BM_NewEventWithPingEverySecond)->MinTime(3.0)->Unit(benchmark::kMicrosecond);

// The same rows with SQLite alone: one prepared statement, the date text formatted
// per row as the library does, a commit and begin every second.
void BM_PlainPreparedInsertFloor(benchmark::State& state) {
  Installation inst;
  if (createDatabase(inst.task().c_str()) != 0 || closeDatabase() != 0) {
    state.SkipWithError("cannot create the database");
    return;
  }
  sqlite3* db = nullptr;
  sqlite3_open(inst.database().c_str(), &db);
  sqlite3_exec(db, "pragma synchronous = normal;", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "insert into ztruns (dtstart) values ('2026-01-01 00:00:00.000');", nullptr,
               nullptr, nullptr);
  const int64_t run = sqlite3_last_insert_rowid(db);
  sqlite3_exec(db, "begin;", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "insert into ztevents (run_id, code, dtevent, filename, filenameori) "
                     "values (?,?,?,?,?)",
                     -1, &insert, nullptr);
  int64_t i = 0;
  int counter = 0;
  Clock::time_point lastCommit = Clock::now();
  for (auto _ : state) {
    const time_t now = time(nullptr);
    tm local;
    localtime_r(&now, &local);
    char date[40];
    const size_t n = strftime(date, sizeof(date), "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(date + n, sizeof(date) - n, ".%03d", counter++ % 1000);
    const std::string path = eventPath(i++);
    sqlite3_bind_int64(insert, 1, run);
    sqlite3_bind_text(insert, 2, "FN", -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, date, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 4, path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_null(insert, 5);
    if (sqlite3_step(insert) != SQLITE_DONE) {
      state.SkipWithError(sqlite3_errmsg(db));
      break;
    }
    sqlite3_reset(insert);
    if (Clock::now() - lastCommit >= std::chrono::seconds(1)) {
      sqlite3_exec(db, "commit; begin;", nullptr, nullptr, nullptr);
      lastCommit = Clock::now();
    }
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "commit;", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  state.SetItemsProcessed(i);
}
BENCHMARK(BM_PlainPreparedInsertFloor)->MinTime(3.0)->Unit(benchmark::kMicrosecond);

}  // namespace
