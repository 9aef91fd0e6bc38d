#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/Export.h"
#include "platform/os/files/UniqueFd.h"
#include "platform/os/ipc/Wait.h"
#include "platform/os/processes/Environment.h"

namespace zt::os {

// A child process started with an argv vector and an explicit environment
// block, never through a shell string. The object is the parent's handle; it
// may be waited on with a time-out. A child still running when the handle goes
// away keeps running and is reaped when it ends: it never stays a zombie, and
// no SIGCHLD handler is involved. One thread at a time per handle.
class ZT_PLATFORM_API ChildProcess {
 public:
  // How the child's standard handles, session and folder are set up; the
  // defaults give what start(argv, env) gives: all three handles inherited,
  // the caller's session and folder.
  struct Options {
    // When not -1: the child's standard output and standard error (the
    // caller keeps its own descriptor, which may be close-on-exec).
    int outputFd = -1;
    // Standard input from the null device, so that reads see end-of-file.
    bool nullInput = false;
    // Standard input, output and error on the null device.
    bool nullStandardStreams = false;
    // A session and process group of its own, so that the terminal's signals
    // to the caller (Ctrl+C) do not reach it and terminateGroup reaches
    // whatever it starts.
    bool newSession = false;
    // No descriptor of the caller's beyond the standard three.
    bool closeOtherDescriptors = false;
    // Its working directory ("" keeps the caller's).
    std::string workingDirectory;
  };

  // argv[0] is the program (searched on PATH when it holds no "/"); `env`
  // holds "NAME=value" entries and is the child's whole environment. The
  // child inherits standard input, output and error, with the default signal
  // mask and dispositions. Null with the last error set (kErrorFileNotFound
  // when the program cannot be found or run).
  static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv,
                                             const std::vector<std::string>& env);
  static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv,
                                             const std::vector<std::string>& env,
                                             const Options& options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // kSignaled once the child has ended (then exitCode() holds), kTimeout when
  // it still runs after `timeoutMs` (kInfinite: no limit), kFailed with the
  // last error set.
  WaitStatus wait(uint32_t timeoutMs);
  // The exit status, or 128 + the signal that ended the child; -1 before the
  // child has ended.
  int exitCode() const { return exitCode_; }
  int pid() const { return pid_; }

  // Sends `signal` to the child (nothing once it has been reaped). False with
  // the last error set when it cannot be sent.
  bool signal(int signal);
  // Sends `signal` to the child's whole process group (started with
  // newSession); the child alone otherwise.
  bool signalGroup(int signal);

 private:
  ChildProcess(int pid, int pidfd, bool ownGroup);
  bool reap(bool block);

  int pid_;
  int pidfd_;
  bool ownGroup_;
  bool reaped_ = false;
  int exitCode_ = -1;
};

// The signals that ask a child to end and that end it (SIGTERM, SIGKILL).
inline constexpr int kTerminateSignal = 15;
inline constexpr int kKillSignal = 9;

// A pipe for a child's output: both ends close-on-exec, so that only the
// child given the write end holds it. False with the last error set.
ZT_PLATFORM_API bool createPipe(UniqueFd& readEnd, UniqueFd& writeEnd);

// Scheduling classes of started programs: NORMAL is nice 0, HIGH nice -10
// (needs the right to raise priorities), IDLE nice 19 in the idle class.
enum class PriorityClass { kNormal, kHigh, kIdle };

// Gives process `pid` that class; false with the last error set.
ZT_PLATFORM_API bool setPriorityClass(int pid, PriorityClass priority);

// The id of the calling process.
ZT_PLATFORM_API int currentProcessId();

// The program that runs a command line the user configured and the system's
// own shell scripts: COMSPEC when it is set (a path of at most 259 bytes, as
// Windows reads it), else /bin/sh. It takes "-c" and a command, or a script.
ZT_PLATFORM_API std::string commandInterpreter();

}  // namespace zt::os
