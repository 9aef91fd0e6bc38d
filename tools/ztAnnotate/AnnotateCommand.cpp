#include "tools/ztAnnotate/AnnotateCommand.h"

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/os/processes/Environment.h"
#include "platform/os/processes/Module.h"
#include "platform/os/system/Clock.h"
#include "platform/os/system/DateTime.h"
#include "ztLib/BatchAnnotation.h"
#include "ztLib/Directories.h"
#include "ztLib/ScheduledEventCodes.h"
#include "ztLib/Text.h"
#include "ztSupport/ztSupport.h"

namespace zt {

namespace {

constexpr char kNotFromBatch[] =
    "ztAnnotate can only be called from a .bat file started by Zentorra";
// ZT_CONFIG is read into a buffer of this size; a longer value counts as missing.
constexpr size_t kTaskBufferSize = 4096;

void message(const std::string& text) {
  std::fputs((text + "\n").c_str(), stderr);
  std::fflush(stderr);
}

// strtol's reading of a decimal number after "+": leading digits, saturated;
// no number reads as 0.
int64_t readDelay(const std::string& text) {
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  return static_cast<int64_t>(v);
}

// The calls of the add mode, from the support library loaded for that mode
// alone: the annotation mode, run for every note of a script, needs nothing
// of it, and the library brings the database and zip kits with it.
struct SupportCalls {
  decltype(&::openDatabase) openDatabase = nullptr;
  decltype(&::scheduleEvent) scheduleEvent = nullptr;
  decltype(&::pingTransaction) pingTransaction = nullptr;
  decltype(&::closeDatabase) closeDatabase = nullptr;
};

bool loadSupportLibrary(SupportCalls& calls, std::string& error) {
  // Never unloaded: what the library started lives until the process ends.
  static os::Module& module = *new os::Module;
  if (!module.isOpen() && !module.openLibrary("libztSupport.so")) {
    error = module.errorText();
    return false;
  }
  if (!module.resolve("openDatabase", calls.openDatabase) ||
      !module.resolve("scheduleEvent", calls.scheduleEvent) ||
      !module.resolve("pingTransaction", calls.pingTransaction) ||
      !module.resolve("closeDatabase", calls.closeDatabase)) {
    error = "libztSupport.so lacks the calls of the schedule";
    return false;
  }
  return true;
}

}  // namespace

std::optional<int> parseLevelWord(const std::string& word) {
  std::string w = toLowerAscii(word);
  int code = 0;
  if (!w.empty() && w[0] == '!') {
    w.erase(0, 1);
    code = 10;
  }
  static const struct {
    const char* word;
    int level;
  } kLevels[] = {{"debug", 3}, {"info", 2}, {"warn", 1}, {"error", 0}, {"fatal", 0}};
  for (const auto& l : kLevels) {
    if (w == l.word) return code + l.level;
  }
  return std::nullopt;
}

std::optional<AddRequest> parseAddArgs(const std::vector<std::string>& args, std::string& error) {
  // add, task, code, file at least.
  if (args.size() < 3) {
    error = "Invalid command line";
    return std::nullopt;
  }
  AddRequest r;
  r.task = args[0];
  int plain = 0;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (toLowerAscii(a) == "-merge") {
      r.merge = true;
    } else if (!a.empty() && a[0] == '+') {
      r.delaySeconds = readDelay(a.substr(1));
      if (r.delaySeconds < 0) {
        error = formatText("negative seconds to add (%" PRId64 ")", r.delaySeconds);
        return std::nullopt;
      }
    } else if (plain == 0) {
      r.code = toUpperAscii(a);
      ++plain;
    } else if (plain == 1) {
      r.file = a;
      ++plain;
    } else if (plain == 2) {
      r.oldFile = a;
      ++plain;
    } else {
      error = "Unexpected: " + a;
      return std::nullopt;
    }
  }
  if (r.file.empty()) {
    error = "Invalid command line";
    return std::nullopt;
  }
  // Queued, a code the host cannot run would only be named as not
  // understood when it falls due.
  const std::string name = scheduledEventName(r.code);
  if (name.empty()) {
    error = "Unknown event code " + r.code + ": the host runs " + scheduledEventCodesText();
    return std::nullopt;
  }
  if (isRenameEventName(name) && r.oldFile.empty()) {
    error = r.code + " needs the old file name after the file name";
    return std::nullopt;
  }
  return r;
}

int runAnnotateMode(const std::vector<std::string>& args) {
  const std::string word = args.empty() ? std::string() : args[0];
  const std::optional<int> code = parseLevelWord(word);
  if (!code) {
    message("Invalid parm: " + toLowerAscii(word));
    return 1;
  }
  std::string task;
  if (!os::getEnvironmentVariable("ZT_CONFIG", task) || task.empty() ||
      task.size() >= kTaskBufferSize) {
    message(kNotFromBatch);
    return 1;
  }
  const std::vector<std::string> words(args.begin() + 1, args.end());
  switch (writeBatchAnnotation(task, static_cast<int8_t>(*code), buildAnnotationText(words))) {
    case AnnotationWrite::kWritten:
      break;
    case AnnotationWrite::kNoChannel:
      message(kNotFromBatch);
      return 1;
    case AnnotationWrite::kLockFailed:
      message("ztAnnotate could not lock the annotation record");
      return 1;
  }
  // The line feed wakes the plug-in's read of the script's output.
  std::fputs("\n", stdout);
  std::fflush(stdout);
  return 0;
}

int runAddMode(const std::vector<std::string>& args) {
  std::string error;
  const std::optional<AddRequest> r = parseAddArgs(args, error);
  if (!r) {
    message(error);
    return 1;
  }
  // Without a history the support library takes the event and keeps nothing:
  // no event would ever come of it.
  if (noHistoryFileExists()) {
    message("Could not schedule event: no history is kept (" + getConfigDirectory() +
            "nohistory.txt)");
    return 1;
  }
  SupportCalls support;
  if (!loadSupportLibrary(support, error)) {
    message("Could not schedule event: " + error);
    return 1;
  }
  if (support.openDatabase(r->task.c_str()) > 0) {
    // Where it looked: a task started with --config-dir is not found
    // through Zentorra.ini.
    message("Could not open database " + r->task + " in " + describeConfigDirectory());
    return 1;
  }
  // The local time in whole seconds, plus the delay; a due time beyond the
  // date range cannot be queued.
  const os::Timestamp now = os::clockNow();
  const int64_t limit = INT64_MAX / 4 - now.seconds;
  const os::DateTime due =
      os::dateTimeFromTimestamp({now.seconds + std::min(r->delaySeconds, limit), 0});
  os::LocalTime check;
  if (!os::dateTimeToLocal(due, check) ||
      support.scheduleEvent(&due, r->code.c_str(), r->file.c_str(),
                            r->oldFile.empty() ? nullptr : r->oldFile.c_str(),
                            r->merge ? 1 : 0) != 0) {
    message("Could not schedule event");
    return 1;
  }
  support.pingTransaction();
  support.closeDatabase();
  return 0;
}

}  // namespace zt
