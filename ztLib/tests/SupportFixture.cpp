#include "ztLib/tests/SupportFixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/os/Executable.h"
#include "ztSupport/ztSupport.h"

extern char** environ;

namespace zt::test {

namespace fs = std::filesystem;

ToolResult runTool(const std::vector<std::string>& argv) {
  ToolResult result;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  std::vector<std::string> args = argv;
  std::vector<char*> cargv;
  for (std::string& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << rc;
    return result;
  }
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) {
      result.output.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

TaskHistory::TaskHistory() {
  static std::atomic<int> counter{0};
  task_ = "history" + std::to_string(getpid()) + "_" + std::to_string(++counter);
  const fs::path inst = dir_.path() / "inst";
  fs::create_directories(configDirectory() / task_);
  fs::create_directories(inst);
  fs::copy_file(stageDir() / "newdatabase.sql", inst / "newdatabase.sql");
  writeFile(inst / "Zentorra.ini",
            "[Zentorra]\r\nconfigdirectory=" + configDirectory().string() + "\r\n");
  os::setExecutablePathForTesting((inst / "program").string());
  EXPECT_EQ(createDatabase(task_.c_str()), 0);
  run_ = newRun();
  EXPECT_GT(run_, 0);
}

TaskHistory::~TaskHistory() {
  enableMessages(0, 0);
  endRun();
  closeDatabase();
  os::setExecutablePathForTesting("");
}

std::string TaskHistory::query(const std::string& sql) const {
  // The library keeps a transaction open between pings; the tool sees what is committed.
  pingTransaction();
  const std::string db = (configDirectory() / task_ / "history.db").string();
  ToolResult r = runTool({"sqlite3", "-bail", db, sql});
  EXPECT_EQ(r.exitCode, 0) << sql << "\n" << r.output;
  while (!r.output.empty() && r.output.back() == '\n') r.output.pop_back();
  return r.output;
}

}  // namespace zt::test
