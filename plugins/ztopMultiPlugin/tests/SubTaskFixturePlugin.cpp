// A subtask plug-in for the runner's tests, steered by its settings section:
// `fails` (the first n events fail; -1 every one), `failresult` (what a
// failure returns, -1 by default), `errortext` (the failure's text),
// `sleepms` (each event takes that long), `startedfile` (made as each event
// starts, for a test that must act while one runs) and `loadfails` (1:
// loadConfiguration refuses). Each event notes "called <n>", n counting the events of this
// loaded copy. With ZT_SUBTASK_FIXTURE_LOG set, the calls that matter for
// the order of loading and unloading are appended to that file, one a line,
// and "unloaded <section>" when the copy itself goes. Built twice: once
// without getEventErrorMessage.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/os/files/Profile.h"
#include "plugins/frame/ExportGuard.h"
#include "plugins/frame/PluginHelpers.h"
#include "plugins/frame/PluginInstanceBase.h"

namespace {

// Per loaded copy of the module.
int g_events = 0;
std::string g_section;

void logCall(const std::string& line) {
  if (const char* log = std::getenv("ZT_SUBTASK_FIXTURE_LOG")) {
    std::ofstream(log, std::ios::app) << line << "\n";
  }
}

// Runs when the module is closed.
struct UnloadMarker {
  ~UnloadMarker() { logCall("unloaded " + g_section); }
} g_unloadMarker;

class SubTaskFixture : public zt::PluginInstanceBase {
 public:
  SubTaskFixture() : PluginInstanceBase("subtask fixture") {}
  ~SubTaskFixture() override { logCall("beforeUnload " + section().section); }

  int load(const char* configPath, const char* section, zt::CTaskConfig* task) {
    startLoad(configPath, section, task);
    g_section = section;
    logCall("loadConfiguration " + g_section);
    auto number = [&](const char* key, int def) {
      return zt::os::getProfileInt(configPath, section, key, def);
    };
    fails_ = number("fails", 0);
    failResult_ = number("failresult", kPluginFailed);
    sleepMs_ = number("sleepms", 0);
    startedFile_ = zt::os::getProfileString(configPath, section, "startedfile", "");
    failText_ = zt::os::getProfileString(configPath, section, "errortext", "failed by fixture");
    if (number("loadfails", 0) == 1) {
      setError("load refused");
      return kPluginFailed;
    }
    return kPluginDone;
  }

  int fileEvent(const char*, const char*) {
    ++g_events;
    noteEvent(kAnnotationInfo, "called " + std::to_string(g_events));
    if (!startedFile_.empty()) std::ofstream(startedFile_, std::ios::app) << g_events << "\n";
    if (sleepMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs_));
    if (fails_ < 0 || g_events <= fails_) {
      setError(failText_);
      return failResult_;
    }
    return kPluginDone;
  }

 private:
  int fails_ = 0;
  int failResult_ = kPluginFailed;
  int sleepMs_ = 0;
  std::string startedFile_;
  std::string failText_;
};

using zt::callInstance;

}  // namespace

ZT_PLUGIN_EXPORT void about() {}

ZT_PLUGIN_EXPORT PluginInstance afterLoad(int, int, int, LoadMode) {
  logCall("afterLoad");
  return zt::newPluginInstance<SubTaskFixture>();
}

ZT_PLUGIN_EXPORT int beforeUnload(PluginInstance instance) {
  return zt::deletePluginInstance(instance);
}

ZT_PLUGIN_EXPORT int configure(PluginInstance, const char*, const char*) { return kPluginFailed; }

ZT_PLUGIN_EXPORT int loadConfiguration(PluginInstance instance, const char* configPath,
                                       const char* section, zt::CTaskConfig* task) {
  return callInstance(instance, &SubTaskFixture::load, configPath, section, task);
}

ZT_PLUGIN_EXPORT int eventFILENEW(PluginInstance instance, const char* dir, const char* path) {
  return callInstance(instance, &SubTaskFixture::fileEvent, dir, path);
}

ZT_PLUGIN_EXPORT int eventFILECHNG(PluginInstance instance, const char* dir, const char* path) {
  return callInstance(instance, &SubTaskFixture::fileEvent, dir, path);
}

ZT_PLUGIN_EXPORT void calledByMulti(PluginInstance instance) {
  zt::markCalledByMulti(instance);
  logCall("calledByMulti " + g_section);
}

#ifndef ZT_FIXTURE_MUTE
ZT_PLUGIN_EXPORT int getEventErrorMessage(PluginInstance instance, char* out) {
  return zt::copyEventErrorMessage(instance, out, kEventErrorBufferSize - 1, true);
}
#endif
