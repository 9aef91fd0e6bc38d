// A plug-in for the host's tests: every new file fails with "retry later" on
// its first two tries, except files named "slow..." which take until the host
// aborts them and files named "error..." which are done with an error noted;
// configure only reports a folder not to watch (after a long wait when the
// section says "wait=1"); every call is
// appended to the file named by the section's "log" key, one line each, so a
// test can see what the host called.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <new>
#include <string>
#include <thread>

#include "platform/os/Profile.h"
#include "plugins/PluginContract.h"
#include "plugins/PluginHelpers.h"
#include "ztSupport/ztSupport.h"

namespace {

// One per afterLoad; owned by the caller until beforeUnload.
struct Instance {
  std::string log;
  std::atomic<bool> aborted{false};
  std::map<std::string, int> tries;
  int timerCalls = 0;
};

Instance* toInstance(PluginInstance p) { return static_cast<Instance*>(p); }

void record(const Instance* inst, const std::string& line) {
  if (FILE* f = std::fopen(inst->log.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

}  // namespace

ZT_PLUGIN_EXPORT void about() {}

ZT_PLUGIN_EXPORT PluginInstance afterLoad(int, int, int, LoadMode) {
  return new (std::nothrow) Instance;
}

ZT_PLUGIN_EXPORT int beforeUnload(PluginInstance instance) {
  delete toInstance(instance);
  return kPluginDone;
}

ZT_PLUGIN_EXPORT int loadConfiguration(PluginInstance instance, const char* configPath,
                                       const char* section, zt::CTaskConfig*) {
  try {
    toInstance(instance)->log = zt::os::getProfileString(configPath, section, "log", "");
    return kPluginDone;
  } catch (...) {
    return kPluginFailed;
  }
}

// Saves nothing; names the section's "target" as a folder not to watch, as the
// dialogs of plug-ins that write into a folder do.
ZT_PLUGIN_EXPORT int configure(PluginInstance, const char* configPath, const char* section) {
  try {
    if (zt::os::getProfileInt(configPath, section, "wait", 0) == 1) {
      std::this_thread::sleep_for(std::chrono::seconds(20));
    }
    const std::string target = zt::os::getProfileString(configPath, section, "target", "");
    if (target.empty()) return kPluginFailed;
    setCommData("DO_NOT_MONITOR", target.c_str());
    setCommData("DO_NOT_MONITOR_SUB",
                zt::os::getProfileString(configPath, section, "sub", "").c_str());
    setCommData("DO_NOT_MONITOR_MSG", "Do not watch\nthis");
    return kPluginDone;
  } catch (...) {
    return kPluginFailed;
  }
}

ZT_PLUGIN_EXPORT int eventFILENEW(PluginInstance instance, const char*, const char* path) {
  try {
    Instance* inst = toInstance(instance);
    const int tries = ++inst->tries[path];
    record(inst, "FILENEW " + std::string(path) + " " + std::to_string(tries));
    if (std::string(path).find("/error") != std::string::npos) {
      annotateEvent(0, "Went wrong, but done", __FILE__, __LINE__);
      return kPluginDone;
    }
    if (std::string(path).find("/slow") != std::string::npos) {
      annotateEvent(2, "Working until stopped", __FILE__, __LINE__);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!inst->aborted && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      record(inst, inst->aborted ? "ABORTED" : "NOT ABORTED");
      return kPluginDone;
    }
    return tries <= 2 ? kPluginRetryLater : kPluginDone;
  } catch (...) {
    return kPluginFailed;
  }
}

ZT_PLUGIN_EXPORT int eventQUIET(PluginInstance instance, const char* dir) {
  try {
    record(toInstance(instance), "QUIET " + std::string(dir));
  } catch (...) {
  }
  return kPluginDone;
}

// Asks for one more call a second later, then for none.
ZT_PLUGIN_EXPORT int timerFunc(PluginInstance instance) {
  Instance* inst = toInstance(instance);
  record(inst, "TIMER");
  return ++inst->timerCalls < 2 ? 1 : 0;
}

// Comes on the host's signal thread while an event runs.
ZT_PLUGIN_EXPORT int abortNow(PluginInstance instance) {
  toInstance(instance)->aborted = true;
  return kPluginDone;
}

ZT_PLUGIN_EXPORT int getEventErrorMessage(PluginInstance, char* out) {
  return zt::copyErrorText("Not now, try again later", out, kEventErrorBufferSize - 1, true);
}
