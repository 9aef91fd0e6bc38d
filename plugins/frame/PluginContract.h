#pragma once

// The contract between a plug-in and its callers (the monitoring host and the
// multi-plug-in runner): 22 plain C exports, bound by name; a missing export
// means "not supported". Every plug-in exports about, afterLoad, beforeUnload,
// configure, loadConfiguration and eventFILENEW, and nothing outside the 22.

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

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

// What happened; each kind has its own export, "event" + its name.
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
constexpr size_t kEventKindCount = 8;

// The names of the kinds, as the history, trigger files and the host's lines
// carry them, in the order of EventKind.
constexpr const char* kEventKindNames[kEventKindCount] = {
    "FILENEW", "FILECHNG", "FILEDEL", "FILEREN", "DIRNEW", "DIRDEL", "DIRREN", "QUIET",
};

constexpr const char* eventKindName(EventKind kind) {
  return kind >= 0 && static_cast<size_t>(kind) < kEventKindCount ? kEventKindNames[kind] : "";
}

// The kind named `name` (compared exactly); false for any other text.
constexpr bool eventKindFromName(std::string_view name, EventKind& kind) {
  for (size_t i = 0; i < kEventKindCount; ++i) {
    if (name == kEventKindNames[i]) {
      kind = static_cast<EventKind>(i);
      return true;
    }
  }
  return false;
}

// The first three arguments of afterLoad, always these; no plug-in reads them.
constexpr int kAfterLoadFirst = 4;
constexpr int kAfterLoadSecond = 0;
constexpr int kAfterLoadThird = 100;

// The comm data (setCommData) by which a settings dialog tells the host not
// to watch the folder the plug-in writes into: the folder, "1" when its
// subfolders are meant too, and the text the host shows when a task would
// watch it.
constexpr char kDoNotMonitorKey[] = "DO_NOT_MONITOR";
constexpr char kDoNotMonitorSubKey[] = "DO_NOT_MONITOR_SUB";
constexpr char kDoNotMonitorMessageKey[] = "DO_NOT_MONITOR_MSG";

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

// The signature of each export, and a pointer type for binding it.
using AboutSignature = void();
using AfterLoadSignature = PluginInstance(int, int, int, LoadMode);
using BeforeUnloadSignature = int(PluginInstance);
using LoadConfigurationSignature = int(PluginInstance, const char* configPath, const char* section,
                                       zt::CTaskConfig* task);
using ConfigureSignature = int(PluginInstance, const char* configPath, const char* section);
using PostConfigureSignature = int(PluginInstance, const char* configPath, const char* section);
using TimerFuncSignature = int(PluginInstance);
using FileEventSignature = int(PluginInstance, const char* monitoredDir, const char* path);
using RenameEventSignature = int(PluginInstance, const char* monitoredDir, const char* oldPath,
                                 const char* newPath);
using QuietEventSignature = int(PluginInstance, const char* monitoredDir);
using GetEventErrorMessageSignature = int(PluginInstance, char* out);
using ValidateConfigSignature = int(PluginInstance, ConfigPage page, zt::CTaskConfig* task,
                                    int entering, char* out);
using SupportsFileSecuritySignature = int();
using AbortNowSignature = int(PluginInstance);
using SupportsMultiSignature = int();
using CalledByMultiSignature = void(PluginInstance);
using NotStandardSignature = int();

using AboutFn = AboutSignature*;
using AfterLoadFn = AfterLoadSignature*;
using BeforeUnloadFn = BeforeUnloadSignature*;
using LoadConfigurationFn = LoadConfigurationSignature*;
using ConfigureFn = ConfigureSignature*;
using PostConfigureFn = PostConfigureSignature*;
using TimerFuncFn = TimerFuncSignature*;
using FileEventFn = FileEventSignature*;
using RenameEventFn = RenameEventSignature*;
using QuietEventFn = QuietEventSignature*;
using GetEventErrorMessageFn = GetEventErrorMessageSignature*;
using ValidateConfigFn = ValidateConfigSignature*;
using SupportsFileSecurityFn = SupportsFileSecuritySignature*;
using AbortNowFn = AbortNowSignature*;
using SupportsMultiFn = SupportsMultiSignature*;
using CalledByMultiFn = CalledByMultiSignature*;
using NotStandardFn = NotStandardSignature*;

// The one list of the 22 exports, X(name, signature), in the order in which
// the multi-plug-in runner looks them up. The declarations below, the name
// table and the loader's bindings (plugins/PluginModule) are made from it;
// plugins/frame/plugin.map lists the same names.
#define ZT_PLUGIN_EXPORT_LIST(X)                         \
  X(about, AboutSignature)                               \
  X(afterLoad, AfterLoadSignature)                       \
  X(beforeUnload, BeforeUnloadSignature)                 \
  X(loadConfiguration, LoadConfigurationSignature)       \
  X(configure, ConfigureSignature)                       \
  X(postConfigure, PostConfigureSignature)               \
  X(timerFunc, TimerFuncSignature)                       \
  X(eventDIRNEW, FileEventSignature)                     \
  X(eventDIRREN, RenameEventSignature)                   \
  X(eventDIRDEL, FileEventSignature)                     \
  X(eventFILECHNG, FileEventSignature)                   \
  X(eventFILENEW, FileEventSignature)                    \
  X(eventFILEDEL, FileEventSignature)                    \
  X(eventFILEREN, RenameEventSignature)                  \
  X(eventQUIET, QuietEventSignature)                     \
  X(getEventErrorMessage, GetEventErrorMessageSignature) \
  X(validateConfig, ValidateConfigSignature)             \
  X(supportsFileSecurity, SupportsFileSecuritySignature) \
  X(abortNow, AbortNowSignature)                         \
  X(supportsMulti, SupportsMultiSignature)               \
  X(calledByMulti, CalledByMultiSignature)               \
  X(notStandard, NotStandardSignature)

// The declarations every export definition must match (a differing signature
// does not compile, since C names cannot be overloaded).
#define ZT_DECLARE_PLUGIN_EXPORT(name, signature) ZT_PLUGIN_EXPORT signature name;
ZT_PLUGIN_EXPORT_LIST(ZT_DECLARE_PLUGIN_EXPORT)
#undef ZT_DECLARE_PLUGIN_EXPORT

constexpr const char* kPluginExportNames[] = {
#define ZT_PLUGIN_EXPORT_NAME(name, signature) #name,
    ZT_PLUGIN_EXPORT_LIST(ZT_PLUGIN_EXPORT_NAME)
#undef ZT_PLUGIN_EXPORT_NAME
};
constexpr size_t kPluginExportCount = std::size(kPluginExportNames);
static_assert(kPluginExportCount == 22);

// The exports every plug-in has.
constexpr size_t kMandatoryExportCount = 6;
constexpr const char* kMandatoryExportNames[kMandatoryExportCount] = {
    "about", "afterLoad", "beforeUnload", "configure", "loadConfiguration", "eventFILENEW",
};
