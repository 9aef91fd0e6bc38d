#pragma once

#include <memory>
#include <string>

namespace zt::os {
class ChildProcess;
}

namespace zt::test {

// Fills `table`'s last leaf page of the SQLite file `db` with bytes that are no
// b-tree page: the header and the schema stay sound, so the file opens, but
// every insert into that table reports the file malformed (as after a broken
// disk). The page is found with the sqlite3 tool; a failure fails the test.
void damageLastLeafPage(const std::string& db, const std::string& table);

// Adds one run with `count` events to the history database `db` with the
// sqlite3 tool, with paths long enough to fill several pages.
void addEvents(const std::string& db, int count);

// A peer sqlite3 process holding an exclusive transaction on `db` (after
// running `sql` in it) until release() or the end of the object; `marker` is
// a free path the peer keeps while it holds the lock.
class ExclusivePeer {
 public:
  ExclusivePeer(std::string marker, const std::string& db, const std::string& sql = "");
  ~ExclusivePeer();
  ExclusivePeer(const ExclusivePeer&) = delete;
  ExclusivePeer& operator=(const ExclusivePeer&) = delete;
  void release();

 private:
  std::string marker_;
  std::unique_ptr<os::ChildProcess> child_;
};

}  // namespace zt::test
