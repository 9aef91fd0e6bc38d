// Runs one test program for ctest. Leading VAR=value arguments set its
// environment, as env(1) does. Whatever the test leaves running is killed when
// it ends: ctest waits for its output pipe to close, so a left-over process
// would stall the whole run with the test never reported. A test that runs past
// ZT_TEST_TIMEOUT seconds (default 600) is shown, its process tree and every
// thread's stack, then killed and failed, so a hang ends as a failure with a
// picture of where it stood. Tests run with no terminal and no input, and
// each in a named-object namespace of its own (ZT_OBJECT_NAMESPACE).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct ProcessInfo {
  pid_t pid = 0;
  pid_t parent = 0;
  char state = '?';
  std::string command;
};

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string commandLine(pid_t pid) {
  std::string raw = readWhole("/proc/" + std::to_string(pid) + "/cmdline");
  std::replace(raw.begin(), raw.end(), '\0', ' ');
  while (!raw.empty() && raw.back() == ' ') raw.pop_back();
  return raw.size() > 300 ? raw.substr(0, 300) + "..." : raw;
}

std::vector<ProcessInfo> allProcesses() {
  std::vector<ProcessInfo> list;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return list;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    // The command name in parentheses may hold spaces and parentheses: the
    // fields after it start behind the last ')'.
    const std::string stat = readWhole("/proc/" + std::string(entry->d_name) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    ProcessInfo info;
    info.pid = static_cast<pid_t>(pid);
    std::istringstream fields(stat.substr(close + 1));
    fields >> info.state >> info.parent;
    info.command = commandLine(info.pid);
    list.push_back(info);
  }
  closedir(proc);
  return list;
}

// Every living process below this one, parents before their children.
std::vector<ProcessInfo> descendants() {
  const auto all = allProcesses();
  std::multimap<pid_t, const ProcessInfo*> byParent;
  for (const auto& p : all) byParent.emplace(p.parent, &p);
  std::vector<ProcessInfo> found;
  std::vector<pid_t> queue{getpid()};
  while (!queue.empty()) {
    const pid_t parent = queue.back();
    queue.pop_back();
    auto [from, to] = byParent.equal_range(parent);
    for (auto it = from; it != to; ++it) {
      found.push_back(*it->second);
      queue.push_back(it->second->pid);
    }
  }
  return found;
}

void reapAll() {
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

// Kills what is left below this process. Orphans come to this process (it is a
// child subreaper), so killing the direct children until none is left takes
// the whole tree, even parts that started their own session.
std::vector<std::string> killEverythingLeft() {
  std::vector<std::string> killed;
  for (;;) {
    std::vector<pid_t> children;
    for (const auto& p : allProcesses()) {
      if (p.parent != getpid()) continue;
      children.push_back(p.pid);
      if (p.state != 'Z') killed.push_back(std::to_string(p.pid) + " " + p.command);
      kill(p.pid, SIGKILL);
    }
    if (children.empty()) break;
    for (pid_t child : children) waitpid(child, nullptr, 0);
  }
  reapAll();
  return killed;
}

std::string testName(int argc, char** argv) {
  for (int i = 0; i < argc; ++i)
    if (std::strncmp(argv[i], "--gtest_filter=", 15) == 0) return argv[i] + 15;
  return argc > 0 ? argv[0] : "?";
}

bool onPath(const char* program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

void showStacks(const std::vector<ProcessInfo>& processes) {
  if (!onPath("gdb") || !onPath("timeout")) return;
  int shown = 0;
  for (const auto& p : processes) {
    if (p.state == 'Z') continue;
    if (++shown > 8) break;  // the test and its nearest helpers tell the story
    std::fprintf(stderr, "--- stacks of %d %s\n", p.pid, p.command.c_str());
    std::fflush(stderr);
    const pid_t gdb = fork();
    if (gdb == 0) {
      dup2(STDERR_FILENO, STDOUT_FILENO);
      const std::string pid = std::to_string(p.pid);
      execlp("timeout", "timeout", "60", "gdb", "-batch", "-nx", "-p", pid.c_str(), "-ex",
             "thread apply all bt 30", static_cast<char*>(nullptr));
      _exit(127);
    }
    if (gdb > 0) waitpid(gdb, nullptr, 0);
  }
}

void showHang(const std::string& name, long limit) {
  const auto processes = descendants();
  std::fprintf(stderr, "\nzt_test_launcher: %s still running after %ld s; its processes:\n",
               name.c_str(), limit);
  for (const auto& p : processes) {
    std::string wchan = readWhole("/proc/" + std::to_string(p.pid) + "/wchan");
    std::fprintf(stderr, "  pid %d parent %d state %c wait %s: %s\n", p.pid, p.parent, p.state,
                 wchan.empty() ? "-" : wchan.c_str(), p.command.c_str());
  }
  showStacks(processes);
}

void logStragglers(const std::string& name, const std::vector<std::string>& killed) {
  if (killed.empty()) return;
  const char* buildDir = std::getenv("ZT_BUILD_DIR");
  FILE* log = buildDir != nullptr
                  ? std::fopen((std::string(buildDir) + "/test-stragglers.log").c_str(), "a")
                  : nullptr;
  for (const auto& line : killed) {
    std::fprintf(stderr, "zt_test_launcher: %s left %s running; killed\n", name.c_str(),
                 line.c_str());
    if (log != nullptr) std::fprintf(log, "%s: %s\n", name.c_str(), line.c_str());
  }
  if (log != nullptr) std::fclose(log);
}

// The system's kernel objects have fixed names, and all processes of the
// machine share them: two suites at once (two clones, two accounts) and the
// tests of one suite run side by side would meet in each other's objects.
// Each test gets a namespace of its own, shared by all its processes; one the
// test sets itself goes inside it, and an empty one (the names as the system
// makes them) is kept.
void giveOwnObjectNamespace() {
  const char* set = std::getenv("ZT_OBJECT_NAMESPACE");
  if (set != nullptr && *set == '\0') return;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  char own[64];
  std::snprintf(own, sizeof own, "t%d-%lx", static_cast<int>(getpid()),
                static_cast<unsigned long>(now.tv_nsec));
  const std::string name = set != nullptr ? std::string(set) + "." + own : std::string(own);
  setenv("ZT_OBJECT_NAMESPACE", name.c_str(), 1);
}

int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  for (; first < argc && std::strchr(argv[first], '=') != nullptr; ++first) putenv(argv[first]);
  if (first == argc) {
    std::fprintf(stderr, "usage: zt_test_launcher [VAR=value ...] program [argument ...]\n");
    return 2;
  }
  giveOwnObjectNamespace();
  const char* limitText = std::getenv("ZT_TEST_TIMEOUT");
  const long limit = limitText != nullptr && std::atol(limitText) > 0 ? std::atol(limitText) : 600;
  const std::string name = testName(argc - first, argv + first);

  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
    std::perror("zt_test_launcher: PR_SET_CHILD_SUBREAPER");

  sigset_t waited, previous;
  sigemptyset(&waited);
  for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&waited, sig);
  sigprocmask(SIG_BLOCK, &waited, &previous);

  const pid_t test = fork();
  if (test < 0) {
    std::perror("zt_test_launcher: fork");
    return 1;
  }
  if (test == 0) {
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    // No terminal, as on a server: a tool that would ask on it (unzip for a
    // password, say) fails at once instead of waiting there for ever.
    setsid();
    const int nothing = open("/dev/null", O_RDONLY);
    if (nothing >= 0) {
      dup2(nothing, STDIN_FILENO);
      if (nothing != STDIN_FILENO) close(nothing);
    }
    execvp(argv[first], argv + first);
    std::fprintf(stderr, "zt_test_launcher: cannot run %s: %s\n", argv[first],
                 std::strerror(errno));
    _exit(127);
  }

  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += limit;
  int status = 0;
  bool ended = false;
  while (!ended) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
    if (left.tv_nsec < 0) {
      left.tv_nsec += 1000000000L;
      --left.tv_sec;
    }
    if (left.tv_sec < 0) {
      showHang(name, limit);
      killEverythingLeft();
      std::fprintf(stderr, "zt_test_launcher: %s timed out after %ld s\n", name.c_str(), limit);
      return 1;
    }
    siginfo_t info{};
    const int sig = sigtimedwait(&waited, &info, &left);
    if (sig == SIGTERM || sig == SIGINT || sig == SIGHUP) {
      killEverythingLeft();
      return 128 + sig;
    }
    // Reap every child that ended (orphans of the test included, so that a
    // test waiting for one of them to be gone sees it gone), noting the test.
    pid_t ended_pid;
    int ended_status = 0;
    while ((ended_pid = waitpid(-1, &ended_status, WNOHANG)) > 0)
      if (ended_pid == test) {
        status = ended_status;
        ended = true;
      }
  }
  logStragglers(name, killEverythingLeft());
  return exitCodeOf(status);
}
