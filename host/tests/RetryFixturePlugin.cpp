// A plug-in for the host's tests: every new file fails with "retry later" on
// its first two tries, except files named "slow..." which take until the host
// aborts them, files named "error..." which are done with an error noted,
// files named "done..." which are done at once and files named "again..."
// which are to be tried again every time; with "alldone=1" in the section
// every file is done at once, after "pausems" milliseconds when set (a slow
// consumer);
// configure only reports a folder not to watch (after a long wait when the
// section says "wait=1"), and its set-up after the save fails when the section
// says "postfail=1", or copies the task file into the task's folder when it says
// "postcopy=1", as the batch plug-in copies its template; every call is appended to the file named
// by the section's "log" key, one line each, so a test can see what the host called.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "platform/os/files/FileOperations.h"
#include "platform/os/files/Profile.h"
#include "plugins/frame/ExportGuard.h"
#include "plugins/frame/PluginInstanceBase.h"
#include "ztSupport/ztSupport.h"

namespace {

void appendLine(const std::string& log, const std::string& line) {
  if (FILE* f = std::fopen(log.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

// One per afterLoad; owned by the caller until beforeUnload.
class Instance : public zt::PluginInstanceBase {
 public:
  Instance() : PluginInstanceBase("") { setError("Not now, try again later"); }

  int load(const char* configPath, const char* section, zt::CTaskConfig* task) {
    startLoad(configPath, section, task);
    setError("Not now, try again later");
    log_ = zt::os::getProfileString(configPath, section, "log", "");
    allDone_ = zt::os::getProfileInt(configPath, section, "alldone", 0) == 1;
    pauseMs_ = zt::os::getProfileInt(configPath, section, "pausems", 0);
    return kPluginDone;
  }

  int fileNew(const char*, const char* path) {
    const int tries = ++tries_[path];
    record("FILENEW " + std::string(path) + " " + std::to_string(tries));
    if (allDone_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs_));
      return kPluginDone;
    }
    if (std::string(path).find("/error") != std::string::npos) {
      noteEvent(kAnnotationError, "Went wrong, but done");
      return kPluginDone;
    }
    if (std::string(path).find("/done") != std::string::npos) return kPluginDone;
    if (std::string(path).find("/again") != std::string::npos) return kPluginRetryLater;
    if (std::string(path).find("/slow") != std::string::npos) {
      noteEvent(kAnnotationInfo, "Working until stopped");
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!aborted_ && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      record(aborted_ ? "ABORTED" : "NOT ABORTED");
      return kPluginDone;
    }
    return tries <= 2 ? kPluginRetryLater : kPluginDone;
  }

  int quiet(const char* dir) {
    record("QUIET " + std::string(dir));
    return kPluginDone;
  }

  // Asks for one more call a second later, then for none.
  int timer() {
    record("TIMER");
    return ++timerCalls_ < 2 ? 1 : 0;
  }

  // Comes on the host's signal thread while an event runs.
  int abort() {
    aborted_ = true;
    return kPluginDone;
  }

 private:
  void record(const std::string& line) const { appendLine(log_, line); }

  std::string log_;
  bool allDone_ = false;
  int pauseMs_ = 0;
  std::atomic<bool> aborted_{false};
  std::map<std::string, int> tries_;
  int timerCalls_ = 0;
};

// Saves nothing; names the section's "target" as a folder not to watch, as the
// dialogs of plug-ins that write into a folder do.
int configureOutput(Instance&, const char* configPath, const char* section) {
  if (zt::os::getProfileInt(configPath, section, "wait", 0) == 1) {
    // The dialog is open: the user is slow to leave it.
    appendLine(zt::os::getProfileString(configPath, section, "log", ""), "CONFIGURE");
    std::this_thread::sleep_for(std::chrono::seconds(20));
  }
  const std::string target = zt::os::getProfileString(configPath, section, "target", "");
  if (target.empty()) return kPluginFailed;
  setCommData(kDoNotMonitorKey, target.c_str());
  setCommData(kDoNotMonitorSubKey,
              zt::os::getProfileString(configPath, section, "sub", "").c_str());
  setCommData(kDoNotMonitorMessageKey, "Do not watch\nthis");
  return kPluginDone;
}

// The set-up after the task was saved: fails when asked to, with its text.
int postConfigureOutput(Instance& instance, const char* configPath, const char* section) {
  if (zt::os::getProfileInt(configPath, section, "postcopy", 0) == 1) {
    const std::string from = configPath;
    const std::string to = from.substr(0, from.size() - std::strlen(".config")) + "/copy.txt";
    if (zt::os::copyFile(from, to, zt::os::CopyOptions())) return kPluginDone;
    instance.setError("Could not copy " + from + " to " + to);
    return kPluginFailedOne;
  }
  if (zt::os::getProfileInt(configPath, section, "postfail", 0) != 1) return kPluginDone;
  instance.setError("No template to copy");
  return kPluginFailedOne;
}

using zt::callInstance;

}  // namespace

ZT_PLUGIN_EXPORT void about() {}

ZT_PLUGIN_EXPORT PluginInstance afterLoad(int, int, int, LoadMode) {
  return zt::newPluginInstance<Instance>();
}

ZT_PLUGIN_EXPORT int beforeUnload(PluginInstance instance) {
  return zt::deletePluginInstance(instance);
}

ZT_PLUGIN_EXPORT int loadConfiguration(PluginInstance instance, const char* configPath,
                                       const char* section, zt::CTaskConfig* task) {
  return callInstance(instance, &Instance::load, configPath, section, task);
}

ZT_PLUGIN_EXPORT int configure(PluginInstance instance, const char* configPath,
                               const char* section) {
  return zt::withInstance<Instance>(instance, configureOutput, configPath, section);
}

ZT_PLUGIN_EXPORT int postConfigure(PluginInstance instance, const char* configPath,
                                   const char* section) {
  return zt::withInstance<Instance>(instance, postConfigureOutput, configPath, section);
}

ZT_PLUGIN_EXPORT int eventFILENEW(PluginInstance instance, const char* dir, const char* path) {
  return callInstance(instance, &Instance::fileNew, dir, path);
}

ZT_PLUGIN_EXPORT int eventQUIET(PluginInstance instance, const char* dir) {
  return callInstance(instance, &Instance::quiet, dir);
}

ZT_PLUGIN_EXPORT int timerFunc(PluginInstance instance) {
  return callInstance(instance, &Instance::timer);
}

ZT_PLUGIN_EXPORT int abortNow(PluginInstance instance) {
  return callInstance(instance, &Instance::abort);
}

ZT_PLUGIN_EXPORT int getEventErrorMessage(PluginInstance instance, char* out) {
  return zt::copyEventErrorMessage(instance, out, kEventErrorBufferSize - 1, true);
}
