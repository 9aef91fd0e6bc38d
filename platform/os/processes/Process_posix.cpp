#include "platform/os/processes/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/os/system/LastError.h"
#include "platform/os/system/Utf8.h"

namespace zt::os {

namespace {

// MAX_PATH less its terminating NUL.
constexpr size_t kMaxPathBytes = 259;

int openPidfd(int pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

int statusToExitCode(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return info.si_status;
  return 128 + info.si_status;
}

std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (const std::string& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                                  const std::vector<std::string>& env) {
  return start(argv, env, Options());
}

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                                  const std::vector<std::string>& env,
                                                  const Options& options) {
  if (argv.empty() || argv[0].empty()) {
    setLastError(kErrorInvalidParameter);
    return nullptr;
  }
  std::vector<char*> args = pointers(argv);
  std::vector<char*> envp = pointers(env);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The host may block signals or ignore SIGPIPE; the child starts clean.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.newSession) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);

  // Every descriptor of the system is close-on-exec, so only these reach the
  // child (and with closeOtherDescriptors not even an inherited one).
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.nullInput || options.nullStandardStreams) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (options.nullStandardStreams) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  if (options.outputFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, options.outputFd, 1);
    posix_spawn_file_actions_adddup2(&actions, options.outputFd, 2);
  }
  if (options.closeOtherDescriptors) posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!options.workingDirectory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
  }

  pid_t pid = -1;
  // glibc's posix_spawn reports a failed exec as its result (it waits for
  // the exec with CLONE_VFORK).
  const int rc =
      argv[0].find('/') == std::string::npos
          ? posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, args.data(), envp.data())
          : posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    setLastError(rc == ENOENT || rc == EACCES || rc == ENOEXEC || rc == ENOTDIR
                     ? kErrorFileNotFound
                     : errorFromErrno(rc));
    return nullptr;
  }
  // The child is not reaped before this handle does it, so its pid cannot be
  // reused in between and the pidfd names this child.
  const int pidfd = openPidfd(pid);
  setLastError(kErrorSuccess);
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid, pidfd, options.newSession));
}

ChildProcess::ChildProcess(int pid, int pidfd, bool ownGroup)
    : pid_(pid), pidfd_(pidfd), ownGroup_(ownGroup) {}

bool ChildProcess::signal(int sig) {
  if (reaped_) return true;
    // Through the pidfd where there is one, so that a reused pid is never hit.
#ifdef SYS_pidfd_send_signal
  const int rc = pidfd_ >= 0
                     ? static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd_, sig, nullptr, 0))
                     : ::kill(pid_, sig);
#else
  const int rc = ::kill(pid_, sig);
#endif
  if (rc != 0 && errno != ESRCH) {
    setLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

bool ChildProcess::signalGroup(int sig) {
  if (!ownGroup_) return signal(sig);
  // The group outlives its leader while members run; until the leader is
  // reaped its pid cannot name another group.
  if (::kill(-pid_, sig) != 0 && errno != ESRCH) {
    setLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

ChildProcess::~ChildProcess() {
  if (!reaped_ && !reap(false)) {
    // Still running: a thread of its own waits for exactly this child, so it
    // never stays a zombie and nobody else's child is taken.
    const int pid = pid_;
    std::thread([pid] {
      siginfo_t info;
      while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0 && errno == EINTR) {
      }
    }).detach();
  }
  if (pidfd_ >= 0) ::close(pidfd_);
}

bool ChildProcess::reap(bool block) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  for (;;) {
    const int rc = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | (block ? 0 : WNOHANG));
    if (rc == 0) break;
    if (errno == EINTR) continue;
    // ECHILD: someone else reaped it (a handler the host should not have);
    // it is gone either way.
    reaped_ = true;
    return true;
  }
  if (info.si_pid == 0) return false;  // WNOHANG and still running
  reaped_ = true;
  exitCode_ = statusToExitCode(info);
  return true;
}

WaitStatus ChildProcess::wait(uint32_t timeoutMs) {
  if (reaped_) return WaitStatus::kSignaled;
  if (pidfd_ >= 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      int waitMs = -1;
      if (timeoutMs != kInfinite) {
        // Rounded up, so that the wait never ends before its time.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        waitMs = left < 0 ? 0 : static_cast<int>(left > 0x7FFFFFFF ? 0x7FFFFFFF : left);
      }
      struct pollfd pfd = {pidfd_, POLLIN, 0};
      const int rc = ::poll(&pfd, 1, waitMs);
      if (rc > 0) break;
      if (rc == 0) {
        if (std::chrono::steady_clock::now() < deadline) continue;
        return WaitStatus::kTimeout;
      }
      if (errno != EINTR) {
        setLastErrorFromErrno(errno);
        return WaitStatus::kFailed;
      }
    }
    reap(true);
    return WaitStatus::kSignaled;
  }
  // Without pidfds (kernels before 5.3): poll the child's state.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (reap(false)) return WaitStatus::kSignaled;
    if (timeoutMs != kInfinite && std::chrono::steady_clock::now() >= deadline) {
      return WaitStatus::kTimeout;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool setPriorityClass(int pid, PriorityClass priority) {
  struct sched_param param {};
  const int policy = priority == PriorityClass::kIdle ? SCHED_IDLE : SCHED_OTHER;
  if (sched_setscheduler(pid, policy, &param) != 0) {
    setLastErrorFromErrno(errno);
    return false;
  }
  const int nice = priority == PriorityClass::kHigh   ? -10
                   : priority == PriorityClass::kIdle ? 19
                                                      : 0;
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(pid), nice) != 0) {
    setLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

static_assert(kTerminateSignal == SIGTERM && kKillSignal == SIGKILL);

bool createPipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    setLastErrorFromErrno(errno);
    return false;
  }
  readEnd.reset(fds[0]);
  writeEnd.reset(fds[1]);
  return true;
}

int currentProcessId() { return static_cast<int>(::getpid()); }
std::string commandInterpreter() {
  std::string comspec;
  if (getEnvironmentVariable("COMSPEC", comspec) && !comspec.empty()) {
    return cutUtf8(comspec, kMaxPathBytes);
  }
  return "/bin/sh";
}

}  // namespace zt::os
