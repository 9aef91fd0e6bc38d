// The least an add must do, without the tool: a program that opens a
// task's history with SQLite, runs one write transaction, and writes the
// sync point through to disk, as the ping does. The annotation benchmark
// times it beside ztAnnotate add, as the floor under what the add costs.
// Arguments: the history file and the sync point file.

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <string>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 1;
  const int rc = sqlite3_exec(db, "begin immediate; select count(*) from sqlite_master; commit;",
                              nullptr, nullptr, nullptr);
  sqlite3_close(db);
  if (rc != SQLITE_OK) return 1;
  const int fd = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
  if (fd < 0) return 1;
  const std::string line = "2026 12 17 19 1 31\n";
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
                       ::fsync(fd) == 0;
  return ::close(fd) == 0 && written ? 0 : 1;
}
