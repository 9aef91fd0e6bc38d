// The reader on the kernel's own audit trail: a private audit daemon writes
// its log while a watch rule covers a temporary folder. It changes the
// machine's audit state (the rule, the enabled flag) and puts both back as
// they were, so it runs only when ZT_LIVE_AUDIT=1 asks for it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "plugins/ztopAuditInfo/AuditInstance.h"
#include "tests/support/PipedChild.h"
#include "tests/support/TestSupport.h"

namespace zt {
namespace {

namespace fs = std::filesystem;

std::string sbin(const std::string& tool) {
  return fs::exists("/usr/sbin/" + tool) ? "/usr/sbin/" + tool : tool;
}

test::ToolResult auditctl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {sbin("auditctl")};
  argv.insert(argv.end(), args.begin(), args.end());
  return test::runTool(argv);
}

// The kernel's "enabled" flag from auditctl -s; -1 when it cannot be read.
int enabledFlag() {
  const test::ToolResult status = auditctl({"-s"});
  std::smatch m;
  if (status.exitCode != 0 || !std::regex_search(status.output, m, std::regex("enabled (\\d)"))) {
    return -1;
  }
  return std::stoi(m[1]);
}

bool daemonRunning() {
  const test::ToolResult status = auditctl({"-s"});
  std::smatch m;
  return std::regex_search(status.output, m, std::regex("pid (\\d+)")) && m[1] != "0";
}

TEST(LiveAudit, ReadsWhatTheKernelRecordsForAWatchedFolder) {
  const char* live = std::getenv("ZT_LIVE_AUDIT");
  if (!live || std::string(live) != "1") {
    GTEST_SKIP() << "set ZT_LIVE_AUDIT=1 to run the audit daemon with a watch rule (it changes "
                    "the machine's audit state for the test and restores it)";
  }
  ZT_SKIP_UNLESS_ROOT("to load audit rules");
  const int wasEnabled = enabledFlag();
  if (wasEnabled < 0) GTEST_SKIP() << "the kernel's audit cannot be reached here (auditctl -s)";
  if (wasEnabled == 2) GTEST_SKIP() << "the audit rules are locked (enabled 2)";
  if (daemonRunning()) GTEST_SKIP() << "an audit daemon already runs; this test starts its own";
  const std::string rulesBefore = auditctl({"-l"}).output;

  test::TempDir dir;
  const fs::path conf = dir.path() / "conf";
  const fs::path logs = dir.path() / "logs";
  const fs::path watched = dir.path() / "watched";
  fs::create_directories(conf);
  fs::create_directories(logs);
  fs::create_directories(watched);
  {
    std::ifstream in("/etc/audit/auditd.conf");
    std::ofstream out(conf / "auditd.conf");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("log_file", 0) == 0 || line.rfind("flush", 0) == 0 ||
          line.rfind("freq", 0) == 0 || line.rfind("plugin_dir", 0) == 0) {
        continue;
      }
      out << line << "\n";
    }
    out << "log_file = " << (logs / "audit.log").string() << "\nflush = SYNC\n"
        << "plugin_dir = " << (conf / "plugins.d").string() << "\n";
  }
  fs::create_directories(conf / "plugins.d");
  fs::permissions(conf / "auditd.conf", fs::perms::owner_read | fs::perms::owner_write);

  const std::string key = "zentorra-live-" + std::to_string(::getpid());
  auto daemon = std::make_unique<test::PipedChild>(
      std::vector<std::string>{sbin("auditd"), "-n", "-c", conf.string()});
  // Puts the rule and the flag back, once, however the test ends.
  bool restored = false;
  auto restore = [&] {
    if (restored) return;
    restored = true;
    // SIGTERM: the daemon gives the kernel its place back as it ends; the
    // flag goes back after it, as the daemon sets it while it runs.
    daemon->signal(SIGTERM);
    daemon->wait(20000);
    auditctl({"-W", watched.string(), "-p", "rwa", "-k", key});
    auditctl({"-e", std::to_string(wasEnabled)});
  };
  struct Guard {
    std::function<void()> done;
    ~Guard() { done(); }
  } guard{restore};
  ASSERT_TRUE(test::eventually([&] { return daemonRunning(); }, 20000)) << "auditd did not start";
  if (wasEnabled == 0) {
    ASSERT_EQ(auditctl({"-e", "1"}).exitCode, 0);
  }
  ASSERT_EQ(auditctl({"-w", watched.string(), "-p", "rwa", "-k", key}).exitCode, 0);
  // The daemon writes the rule's own record once it takes events.
  ASSERT_TRUE(test::eventually(
      [&] { return test::readFile(logs / "audit.log").find(key) != std::string::npos; }, 20000))
      << test::readFile(logs / "audit.log");

  const std::string file = (watched / "Live.txt").string();
  test::writeFile(file, "written\n");
  fs::permissions(file, fs::perms::owner_all);
  fs::rename(file, (watched / "moved.txt").string());
  fs::remove(watched / "moved.txt");

  AuditInstance audit("live");
  audit.settings().auditLogDir = logs.string();
  audit.setMonitoredFolder(watched.string());
  audit.setMapping(readEventLogMapping(
      (test::sourceDir() / "dist/plugins/ztopAuditInfo/Linux.mapping").string()));
  auto operations = [&audit](const std::string& path) {
    std::string text;
    if (const AuditFileRecord* r = audit.findEventFile(path)) {
      for (const AuditOperation& op : r->operations) text += op.operation + ";";
    }
    return text;
  };
  const std::string moved = (watched / "moved.txt").string();
  EXPECT_TRUE(test::eventually(
      [&] {
        audit.readSecurityLog();
        return operations(moved).find("Delete") != std::string::npos;
      },
      20000))
      << "Live.txt: " << operations(file) << "\nmoved.txt: " << operations(moved);
  EXPECT_NE(operations(file).find("Open File"), std::string::npos) << operations(file);
  EXPECT_NE(operations(file).find("Used a granted permission."), std::string::npos)
      << operations(file);
  EXPECT_NE(operations(file).find("Delete"), std::string::npos)
      << "the rename's old name: " << operations(file) << "\n"
      << test::readFile(logs / "audit.log");

  // What the kernel writes for openat2 (its flags in a record of their own),
  // a hard link, and a changed owner after a changed mode.
  const std::string two = (watched / "two.txt").string();
  open_how how = {};
  how.flags = O_WRONLY | O_CREAT | O_APPEND;
  how.mode = 0644;
  const int fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, two.c_str(), &how, sizeof how));
  ASSERT_GE(fd, 0);
  ::close(fd);
  const std::string hard = (watched / "hard.txt").string();
  fs::create_hard_link(two, hard);
  ASSERT_EQ(::chown(two.c_str(), 65534, 65534), 0);
  auto describe = [&audit](const std::string& path) {
    std::string text;
    if (const AuditFileRecord* r = audit.findEventFile(path)) {
      for (const AuditOperation& op : r->operations) text += op.description.str() + ";";
    }
    return text;
  };
  EXPECT_TRUE(test::eventually(
      [&] {
        audit.readSecurityLog();
        return describe(two).find("Write_Owner") != std::string::npos;
      },
      20000))
      << describe(two);
  EXPECT_NE(describe(two).find("AppendData"), std::string::npos) << describe(two);
  EXPECT_NE(describe(hard).find("WriteData"), std::string::npos) << describe(hard);
  EXPECT_NE(describe(file).find("Write_DAC"), std::string::npos) << describe(file);

  // Rounds of a copy by root and a delete by nobody from root's login: the
  // event waits for each delete, which names nobody and rm.
  fs::permissions(dir.path(), fs::perms::others_exec, fs::perm_options::add);
  fs::permissions(watched, fs::perms::all);
  const std::string round = (watched / "round.txt").string();
  const std::string asNobody =
      "(echo 0 > /proc/self/loginuid) 2>/dev/null; exec /usr/bin/setpriv --reuid=65534 "
      "--regid=65534 --clear-groups /bin/rm " +
      round;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(test::runTool({"/bin/cp", two, round}).exitCode, 0);
    audit.awaitEventRecord(round, false);
    const test::ToolResult removed = test::runTool({"/bin/sh", "-c", asNobody});
    ASSERT_EQ(removed.exitCode, 0) << removed.output;
    audit.awaitEventRecord(round, true);
    const AuditFileRecord* r = audit.findEventFile(round);
    ASSERT_TRUE(r) << i;
    const AuditOperation* last = nullptr;
    for (const AuditOperation& op : r->operations) {
      if (op.isOpen && op.success) last = &op;
    }
    ASSERT_TRUE(last) << i;
    EXPECT_NE(last->account.str().find("nobody"), std::string::npos) << i << ": " << last->account;
    EXPECT_EQ(last->program.str(), "/usr/bin/rm") << i;
  }

  // Put back: no rule of the test left, the flag as it was.
  restore();
  EXPECT_EQ(auditctl({"-l"}).output, rulesBefore);
  EXPECT_EQ(enabledFlag(), wasEnabled);
  EXPECT_FALSE(daemonRunning());
}

}  // namespace
}  // namespace zt
