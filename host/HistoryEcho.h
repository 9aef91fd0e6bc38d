#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace zt::host {

// Shows on the terminal what the task records in its history besides the
// events: run messages and event annotations, each once, in the order they
// were made, as soon as they are committed. One thread at a time (the
// runner's pinger while it runs).
class HistoryEcho {
 public:
  // Opens `database` for reading; what it holds already is not shown. Shows
  // nothing when it cannot be opened (a task without history).
  explicit HistoryEcho(const std::string& database);
  ~HistoryEcho();
  HistoryEcho(const HistoryEcho&) = delete;
  HistoryEcho& operator=(const HistoryEcho&) = delete;

  // Shows the messages committed since the last call.
  void showNew();

  // Which of the events `ids` (ascending) the file holds not; false when it
  // cannot tell.
  bool missingEvents(const std::vector<int64_t>& ids, std::vector<int64_t>& missing);

 private:
  bool open();
  void close();
  // Reads the file now at the path when a repair replaced the one open.
  void followReplacedFile();

  std::string path_;
  uint64_t device_ = 0;
  uint64_t inode_ = 0;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* runMessages_ = nullptr;
  sqlite3_stmt* annotations_ = nullptr;
  int64_t lastRunMessage_ = 0;
  int64_t lastAnnotation_ = 0;
  std::string lastRunMessageDate_;  // of the rows at the two above
  std::string lastAnnotationDate_;
  std::string text_;  // what one call shows
};

}  // namespace zt::host
