#pragma once

// The contract between a plug-in and its callers (the monitoring host and the
// multi-plug-in runner): 22 plain C exports, bound by name; a missing export
// means "not supported". Every plug-in exports about, afterLoad, beforeUnload,
// configure, loadConfiguration and eventFILENEW, and nothing outside the 22.

#include <cstddef>
#include <string>

// The task settings object; defined by the common library. Plug-ins only read it.
namespace zt {
class CTaskConfig;
}

// Marks every export definition of a plug-in: plain C name, visible.
#define ZT_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

// The object afterLoad returns; private to each plug-in, freed by beforeUnload.
typedef void* PluginInstance;

// Fourth argument of afterLoad. The first three are always 4, 0 and 100.
enum LoadMode : int {
  kLoadModeRun = 1,     // will get loadConfiguration and events
  kLoadModeDesign = 2,  // only for configure or queries
};

// Result of loadConfiguration, configure, postConfigure and the event exports.
// Any other non-zero value is a failure too.
enum PluginResult : int {
  kPluginDone = 0,
  kPluginFailed = -1,     // text in the instance; for configure: cancelled or not shown
  kPluginFailedOne = 1,   // failed, as kPluginFailed (file operations, postConfigure)
  kPluginRetryLater = 6,  // failed for now, to be retried later
};

enum EventKind : int {
  kEventFileNew,
  kEventFileChange,
  kEventFileDelete,
  kEventFileRename,
  kEventDirNew,
  kEventDirDelete,
  kEventDirRename,
  kEventQuiet,
};

// Page of the host's task wizard passed to validateConfig; other pages are
// possible and are answered with 0.
enum ConfigPage : int {
  kConfigPageDirectory = 0,
  kConfigPageEvents = 4,
};

// Result of validateConfig.
enum ValidateResult : int {
  kValidateNothing = 0,
  kValidateNote = 1,
  kValidateWarning = 2,
};

// Where a plug-in keeps its settings: a section of the task configuration file.
// Extra sections are the section name followed by a fixed suffix, never a
// fixed word of their own.
struct PluginSection {
  std::string configPath;
  std::string section;
};

// Output buffers handed to a plug-in are at least this large; a plug-in writes
// at most this many bytes, terminator included.
constexpr size_t kEventErrorBufferSize = 512;
constexpr size_t kValidateConfigBufferSize = 512;
// Size of the last-error text a plug-in instance keeps.
constexpr size_t kInstanceErrorTextSize = 4096;

typedef void (*AboutFn)();
typedef PluginInstance (*AfterLoadFn)(int, int, int, LoadMode);
typedef int (*BeforeUnloadFn)(PluginInstance);
typedef int (*LoadConfigurationFn)(PluginInstance, const char* configPath, const char* section,
                                   zt::CTaskConfig* task);
typedef int (*ConfigureFn)(PluginInstance, const char* configPath, const char* section);
typedef int (*PostConfigureFn)(PluginInstance, const char* configPath, const char* section);
typedef int (*TimerFuncFn)(PluginInstance);
typedef int (*FileEventFn)(PluginInstance, const char* monitoredDir, const char* path);
typedef int (*RenameEventFn)(PluginInstance, const char* monitoredDir, const char* oldPath,
                             const char* newPath);
typedef int (*QuietEventFn)(PluginInstance, const char* monitoredDir);
typedef int (*GetEventErrorMessageFn)(PluginInstance, char* out);
typedef int (*ValidateConfigFn)(PluginInstance, ConfigPage page, zt::CTaskConfig* task,
                                int entering, char* out);
typedef int (*SupportsFileSecurityFn)();
typedef int (*AbortNowFn)(PluginInstance);
typedef int (*SupportsMultiFn)();
typedef void (*CalledByMultiFn)(PluginInstance);
typedef int (*NotStandardFn)();

// The declarations every export definition must match (a differing signature
// does not compile, since C names cannot be overloaded).
ZT_PLUGIN_EXPORT void about();
ZT_PLUGIN_EXPORT PluginInstance afterLoad(int, int, int, LoadMode mode);
ZT_PLUGIN_EXPORT int beforeUnload(PluginInstance instance);
ZT_PLUGIN_EXPORT int loadConfiguration(PluginInstance instance, const char* configPath,
                                       const char* section, zt::CTaskConfig* task);
ZT_PLUGIN_EXPORT int configure(PluginInstance instance, const char* configPath,
                               const char* section);
ZT_PLUGIN_EXPORT int postConfigure(PluginInstance instance, const char* configPath,
                                   const char* section);
ZT_PLUGIN_EXPORT int timerFunc(PluginInstance instance);
ZT_PLUGIN_EXPORT int eventDIRNEW(PluginInstance instance, const char* monitoredDir,
                                 const char* path);
ZT_PLUGIN_EXPORT int eventDIRREN(PluginInstance instance, const char* monitoredDir,
                                 const char* oldPath, const char* newPath);
ZT_PLUGIN_EXPORT int eventDIRDEL(PluginInstance instance, const char* monitoredDir,
                                 const char* path);
ZT_PLUGIN_EXPORT int eventFILECHNG(PluginInstance instance, const char* monitoredDir,
                                   const char* path);
ZT_PLUGIN_EXPORT int eventFILENEW(PluginInstance instance, const char* monitoredDir,
                                  const char* path);
ZT_PLUGIN_EXPORT int eventFILEDEL(PluginInstance instance, const char* monitoredDir,
                                  const char* path);
ZT_PLUGIN_EXPORT int eventFILEREN(PluginInstance instance, const char* monitoredDir,
                                  const char* oldPath, const char* newPath);
ZT_PLUGIN_EXPORT int eventQUIET(PluginInstance instance, const char* monitoredDir);
ZT_PLUGIN_EXPORT int getEventErrorMessage(PluginInstance instance, char* out);
ZT_PLUGIN_EXPORT int validateConfig(PluginInstance instance, ConfigPage page, zt::CTaskConfig* task,
                                    int entering, char* out);
ZT_PLUGIN_EXPORT int supportsFileSecurity();
ZT_PLUGIN_EXPORT int abortNow(PluginInstance instance);
ZT_PLUGIN_EXPORT int supportsMulti();
ZT_PLUGIN_EXPORT void calledByMulti(PluginInstance instance);
ZT_PLUGIN_EXPORT int notStandard();

// The 22 export names, in the order in which the multi-plug-in runner looks
// them up. plugins/plugin.map lists the same names.
constexpr size_t kPluginExportCount = 22;
constexpr const char* kPluginExportNames[kPluginExportCount] = {
    "about",          "afterLoad",
    "beforeUnload",   "loadConfiguration",
    "configure",      "postConfigure",
    "timerFunc",      "eventDIRNEW",
    "eventDIRREN",    "eventDIRDEL",
    "eventFILECHNG",  "eventFILENEW",
    "eventFILEDEL",   "eventFILEREN",
    "eventQUIET",     "getEventErrorMessage",
    "validateConfig", "supportsFileSecurity",
    "abortNow",       "supportsMulti",
    "calledByMulti",  "notStandard",
};

// The exports every plug-in has.
constexpr size_t kMandatoryExportCount = 6;
constexpr const char* kMandatoryExportNames[kMandatoryExportCount] = {
    "about", "afterLoad", "beforeUnload", "configure", "loadConfiguration", "eventFILENEW",
};
