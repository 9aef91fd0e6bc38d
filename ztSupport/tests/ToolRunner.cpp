/*
 * Runs command-line tools as child processes for tests, collecting their exit code and combined
 * output; sqliteQuery builds on this with the sqlite3 tool.
 */
#include "ztSupport/tests/ToolRunner.h"

#include <gtest/gtest.h>

#include "tests/support/PipedChild.h"

namespace zt::test {

ToolResult runTool(const std::vector<std::string>& argv) {
  ToolResult result;
  result.exitCode = runCapturingOutput(argv, result.output);
  return result;
}

std::string sqliteQuery(const std::string& db, const std::string& sql) {
  ToolResult r = runTool({"sqlite3", "-bail", db, sql});
  EXPECT_EQ(0, r.exitCode) << sql << "\n" << r.output;
  while (!r.output.empty() && r.output.back() == '\n') r.output.pop_back();
  return r.output;
}

}  // namespace zt::test
