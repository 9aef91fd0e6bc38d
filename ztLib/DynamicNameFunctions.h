#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/os/processes/Environment.h"

namespace zt {

// The helpers of the resolver's function stage that touch the world outside
// the template: filter scripts, the machine-wide sequence counter and the
// resolver modules. Any thread.

// A script or command started for one event that answers through its result
// file (filterScriptResultPath): argv as given, standard streams on the null
// device, the event's ZT_* variables, ZT_FILTERRESULT and ZT_RESULTFILE,
// ZT_CALLEDFROMSETUP ("Y" in sample mode) and `extra` in its environment.
struct EventCommand {
  std::vector<std::string> argv;
  std::string taskName;
  int64_t runNumber = -1;
  int64_t eventNumber = -1;
  std::string monitoredDir;
  std::string filePath;                  // "" for an event without a file
  const std::string* oldPath = nullptr;  // renames only
  std::string eventCode;
  bool sampleMode = false;
  os::EnvironmentValues extra;
  uint32_t timeoutMs = 15000;
  size_t maxAnswerBytes = 1199;
  // Over its time limit it is ended with its whole process group (it runs in
  // a session of its own); otherwise it is left to end on its own.
  bool endOnTimeout = false;
};

enum class EventCommandEnd { kAnswered, kNotStarted, kTimedOut, kFailed, kNoAnswer };

struct EventCommandResult {
  EventCommandEnd end = EventCommandEnd::kNotStarted;
  int exitCode = -1;
  // The trimmed answer (the result file is then deleted); the system error
  // text when it could not be started.
  std::string text;
  std::string resultFile;
};

EventCommandResult runEventCommand(const EventCommand& command);

// Runs `script` through the command interpreter with the event's ZT_*
// variables, ZT_FILTERRESULT and ZT_RESULTFILE (the result file) and
// ZT_CALLEDFROMSETUP ("Y" in sample mode). True with the trimmed answer of
// the result file (which is then deleted) in `out`; false with an error text
// in `out` when the script cannot be started, fails, outlives its time limit
// (it is left to end on its own) or writes no result file. `oldPath` null
// for events that have none.
constexpr uint32_t kFilterScriptTimeoutMs = 15000;
bool RunFilterScript(const std::string& script, const std::string& taskName, int64_t runNumber,
                     int64_t eventNumber, const std::string& monitoredDir,
                     const std::string& filePath, const std::string* oldPath,
                     const std::string& eventCode, bool sampleMode, std::string& out,
                     uint32_t timeoutMs = kFilterScriptTimeoutMs);

// The result file of a filter script or command of one event.
std::string filterScriptResultPath(const std::string& taskName, int64_t runNumber,
                                   int64_t eventNumber, bool sampleMode);

// The counter of `file` raised by one under the machine-wide sequence mutex
// and written back (not in sample mode), as decimal text; "" when the mutex
// cannot be had. Values are 64-bit.
std::string NextSequenceNumber(const std::string& file, bool sampleMode);

// The answer of the "resolve" export of `module` (a name in the resolvers
// folder, no path) for `parameter`. False when the name holds a path, or the
// module cannot be loaded or has no such export. Each module is loaded once
// and stays loaded as long as the module that calls this (a plug-in, or a
// private copy of one) is.
bool callResolverModule(const std::string& module, const std::string& parameter, std::string& out);

// Shows a failing filter script's error text in sample mode (dialogs set it
// to a message box); unset, the error only goes into the explanation.
void setSampleErrorNotifier(std::function<void(const std::string&)> notifier);

}  // namespace zt
