#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/Environment.h"
#include "platform/os/LastError.h"
#include "platform/os/Spawn.h"

namespace zt::os {

namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The PATH search is done here, in the parent: between fork and exec a
// threaded process may only make async-signal-safe calls.
std::string resolveProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return isExecutableFile(name) ? name : "";
  std::string path;
  if (!getEnvironmentVariable("PATH", path) || path.empty()) path = "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    // An empty entry stands for the working directory.
    std::string candidate = end == start ? std::string(".") : path.substr(start, end - start);
    candidate += "/";
    candidate += name;
    if (isExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return "";
}

class Pipe {
 public:
  Pipe() {
    if (pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool ok() const { return fds_[0] >= 0; }
  int readEnd() const { return fds_[0]; }
  int writeEnd() const { return fds_[1]; }
  void closeRead() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    fds_[0] = -1;
  }
  void closeWrite() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2];
};

// Runs in the grandchild: only async-signal-safe calls. Reports a failed exec
// through the close-on-exec pipe; a successful exec closes it silently.
[[noreturn]] void execChild(const char* program, char* const* argv, char* const* envp,
                            int reportFd) {
  setsid();
  // The host may ignore SIGPIPE or block signals; the program starts clean.
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Nothing of the host's either: no standard streams and no descriptor it
  // inherited itself (a pipe its own starter reads to the end, say), which
  // the program would hold for as long as it runs. The report pipe is
  // close-on-exec already.
  const int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
    if (null > 2) close(null);
  }
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  execve(program, argv, envp);
  int err = errno;
  ssize_t ignored = write(reportFd, &err, sizeof err);
  (void)ignored;
  _exit(127);
}

}  // namespace

bool spawnDetached(const std::vector<std::string>& argv) {
  return spawnDetached(argv, environmentWith({}));
}

bool spawnDetached(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  if (argv.empty() || argv[0].empty()) {
    setLastError(kErrorInvalidParameter);
    return false;
  }
  std::string program = resolveProgram(argv[0]);
  if (program.empty()) {
    setLastError(kErrorFileNotFound);
    return false;
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  Pipe report;
  if (!report.ok()) {
    setLastErrorFromErrno(errno);
    return false;
  }
  // Double fork: the middle process exits at once and is reaped here, the
  // program itself is re-parented to init and never waited for by anyone here.
  pid_t middle = fork();
  if (middle < 0) {
    setLastErrorFromErrno(errno);
    return false;
  }
  if (middle == 0) {
    pid_t grandchild = _Fork();
    if (grandchild == 0) execChild(program.c_str(), args.data(), envp.data(), report.writeEnd());
    if (grandchild < 0) {
      int err = errno;
      ssize_t ignored = write(report.writeEnd(), &err, sizeof err);
      (void)ignored;
    }
    _exit(0);
  }
  report.closeWrite();
  int status = 0;
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  // Reads until the grandchild has exec'd (EOF) or reported its error.
  int childErr = 0;
  ssize_t n;
  do {
    n = read(report.readEnd(), &childErr, sizeof childErr);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof childErr)) {
    setLastErrorFromErrno(childErr);
    return false;
  }
  return true;
}

}  // namespace zt::os
