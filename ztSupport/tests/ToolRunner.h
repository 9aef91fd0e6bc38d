#pragma once

#include <string>
#include <vector>

namespace zt::test {

// Runs a tool as a child process (argv, no shell) and collects what it writes
// to standard output and error.
struct ToolResult {
  int exitCode = -1;
  std::string output;
};
ToolResult runTool(const std::vector<std::string>& argv);

// What the sqlite3 tool prints for `sql` on `db` (list mode, lines without
// the last line break); a failing run fails the calling test.
std::string sqliteQuery(const std::string& db, const std::string& sql);

}  // namespace zt::test
