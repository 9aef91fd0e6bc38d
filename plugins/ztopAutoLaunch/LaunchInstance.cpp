#include "plugins/ztopAutoLaunch/LaunchInstance.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/la/Localisation.h"
#include "platform/os/files/Files.h"
#include "platform/os/ipc/NamedObjects.h"
#include "platform/os/processes/Process.h"
#include "plugins/ztopAutoLaunch/LaunchCommandLine.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/SystemError.h"
#include "ztLib/TaskConfig.h"
#include "ztLib/Text.h"
#include "ztSupport/ztSupport.h"

namespace zt {

namespace {

constexpr uint32_t kCloseGraceMs = 1000;
// How often a wait looks at the quit event.
constexpr uint32_t kQuitSliceMs = 50;

enum class Waited { kEnded, kQuit, kTimeout, kFailed };

// A setting in seconds as a wait in milliseconds. Long ones are cut to the
// longest wait that has an end: counted in 32 bits they would wrap around to
// a short one (4294968 seconds would end a program after 704 ms).
uint32_t waitMs(int seconds) {
  const uint64_t ms = static_cast<uint64_t>(std::max(0, seconds)) * 1000u;
  return static_cast<uint32_t>(std::min<uint64_t>(ms, os::kInfinite - 1));
}

// Waits up to `ms` on the host's quit event; true when it was set.
bool quitDuring(uint32_t ms) {
  os::Event* quit = eventFromHandle(getGlobalQuitHandle());
  if (!quit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return false;
  }
  return quit->wait(ms) == os::WaitStatus::kSignaled;
}

// Waits up to `ms` for `child` to end or the host's quit event. The child's
// descriptor and the event cannot be waited on together, so the quit event
// is looked at between short waits on the child, which end at once when it
// does.
Waited waitChildOrQuit(os::ChildProcess& child, uint32_t ms) {
  os::Event* quit = eventFromHandle(getGlobalQuitHandle());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (quit && quit->wait(0) == os::WaitStatus::kSignaled) return Waited::kQuit;
    const int64_t left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    const uint32_t slice =
        left <= 0 ? 0 : static_cast<uint32_t>(quit ? std::min<int64_t>(left, kQuitSliceMs) : left);
    const os::WaitStatus s = child.wait(slice);
    if (s == os::WaitStatus::kSignaled) return Waited::kEnded;
    if (s == os::WaitStatus::kFailed) return Waited::kFailed;
    if (left <= 0) return Waited::kTimeout;
  }
}

}  // namespace

LaunchInstance::LaunchInstance(std::string aboutText) : PluginInstanceBase(std::move(aboutText)) {}

int LaunchInstance::loadConfiguration(const std::string& configPath, const std::string& section,
                                      CTaskConfig* task) {
  beginLoad(configPath, section, task);
  const LaunchSettings s = readLaunchSettings(SettingsSection(configPath, section));
  exe_ = s.exe;
  workdir_ = s.workdir;
  param_ = s.param;
  wait_ = s.wait;
  killSeconds_ = s.killSeconds;
  extraDelayEnabled_ = s.extraDelayEnabled;
  extraDelay_ = s.extraDelay;
  if (!os::isDirectory(workdir_)) {
    setError(LaGetStr("Invalid working directory"));
    return kPluginFailed;
  }
  // No search path: the program is named by its path.
  if (!os::isRegularFile(exe_)) {
    setError(LaGetStr("Invalid program (not found)"));
    return kPluginFailed;
  }
  // A relative name means the program checked here, not one below the
  // working folder the child starts in.
  std::error_code absoluteError;
  const std::filesystem::path absolute = std::filesystem::absolute(exe_, absoluteError);
  if (!absoluteError) exe_ = absolute.string();
  std::error_code ec;
  const auto mode = std::filesystem::status(exe_, ec).permissions();
  using std::filesystem::perms;
  if (ec || (mode & (perms::owner_exec | perms::group_exec | perms::others_exec)) == perms::none) {
    setError(LaGetStr("Invalid program (not a program)"));
    return kPluginFailed;
  }
  environment_ = std::make_unique<CTaskEnvironment>(taskName(), getCurrentRun());
  priority_ = os::PriorityClass::kNormal;
  if (task) {
    const auto& keys = task->experimentalKeys();
    const auto& values = task->experimentalValues();
    for (size_t i = 0; i < keys.size() && i < values.size(); ++i) {
      if (!equalsNoCase(keys[i], "ProcessPriority")) continue;
      const std::string v = toUpperAscii(values[i]);
      if (v == "HIGH") priority_ = os::PriorityClass::kHigh;
      if (v == "IDLE") priority_ = os::PriorityClass::kIdle;
    }
  }
  return kPluginDone;
}

int LaunchInstance::fileEvent(const char* reason, const std::string& dir, const std::string& path) {
  if (!environment_) return kPluginFailed;
  environment_->SetFileVariables(dir, reason, path, getCurrentEventNumber());
  return launch();
}

int LaunchInstance::renameEvent(const char* reason, const std::string& dir,
                                const std::string& oldPath, const std::string& newPath) {
  if (!environment_) return kPluginFailed;
  environment_->SetRenameVariables(dir, reason, newPath, oldPath, getCurrentEventNumber());
  return launch();
}

int LaunchInstance::quiet(const std::string& dir) {
  if (!environment_) return kPluginFailed;
  environment_->SetCommonVariables(dir, "QUIET", getCurrentEventNumber());
  return launch();
}

int LaunchInstance::launch() {
  // The values also stay in the host's environment until the next event, as
  // programs started by others may expect; this child gets its own block,
  // whatever other threads apply meanwhile.
  environment_->Apply();
  const std::string params = expandParameters(param_, *environment_);
  noteEvent(kAnnotationInfo,
            formatText(LaGetStr("Starting program with parameters: %s"), params.c_str()));
  std::vector<std::string> argv = splitCommandLine(params);
  argv.insert(argv.begin(), exe_);
  os::ChildProcess::Options options;
  options.workingDirectory = workdir_;
  options.newSession = true;
  options.closeOtherDescriptors = true;
  auto child = os::ChildProcess::start(argv, os::environmentWith(environment_->values()), options);
  if (!child) {
    const std::string text = getLastErrorText();
    noteEvent(kAnnotationError, text);
    setError(text);
    return kPluginFailed;
  }
  if (priority_ != os::PriorityClass::kNormal && !os::setPriorityClass(child->pid(), priority_)) {
    noteEvent(kAnnotationWarning, getLastErrorText());
  }
  // A handle that goes away reaps its child whenever it ends: no zombie on
  // any of the early returns.
  if (extraDelayEnabled_ && extraDelay_ > 0 && quitDuring(waitMs(extraDelay_))) {
    return kPluginDone;
  }
  if (!wait_) return kPluginDone;
  noteEvent(kAnnotationInfo, LaGetStr("Waiting for application"));
  switch (waitChildOrQuit(*child, waitMs(killSeconds_))) {
    case Waited::kQuit:
      return kPluginDone;
    case Waited::kEnded:
      noteEvent(kAnnotationInfo, LaGetStr("Done waiting"));
      return kPluginDone;
    case Waited::kFailed: {
      const std::string text = getLastErrorText();
      noteEvent(kAnnotationWarning, text);
      setError(text);
      return kPluginFailed;
    }
    case Waited::kTimeout:
      break;
  }
  // The Unix close request; a program that ignores it is ended with all it
  // started.
  noteEvent(kAnnotationInfo, LaGetStr("Program took too long. Sending close request"));
  child->signal(os::kTerminateSignal);
  if (child->wait(kCloseGraceMs) == os::WaitStatus::kSignaled) return kPluginDone;
  noteEvent(kAnnotationInfo, LaGetStr("Close request was ignored. Terminating application"));
  child->signalGroup(os::kKillSignal);
  child->wait(os::kInfinite);
  return kPluginDone;
}

}  // namespace zt
