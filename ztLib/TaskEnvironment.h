#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/os/processes/Environment.h"

namespace zt {

// The name parts of an event's path, as the ZT_* variables of every started
// program give them: the path, its folder with a trailing "/", the name, the
// name without and its extension (upper case), and the folder relative to the
// monitored one (no leading or trailing "/"; the prefix is not compared).
struct EventPathNames {
  std::string file;
  std::string directory;
  std::string name;
  std::string base;
  std::string extension;
  std::string relDir;
};
EventPathNames eventPathNames(const std::string& monitoredDir, const std::string& path);

// ZT_DATE ("YYYYMMDD") and ZT_TIME ("hhmmss") of one reading of the local clock.
void eventDateAndTime(std::string& date, std::string& time);

// The ZT_* variables that describe one event to a program the system starts
// for it (filter scripts, the program launcher, mail and audit commands).
// Made once per instance or script and reused: every Set... starts from empty
// values. Use:
//
//   CTaskEnvironment env(task, run);
//   env.SetFileVariables(monitoredDir, "FILENEW", path, eventNumber);
//   auto child = os::ChildProcess::start(argv, os::environmentWith(env.values()));
//
// A child started with that block sees exactly this event's values, whatever
// other threads apply meanwhile. Apply() also writes them into the process
// environment (under the os layer's lock), where they stay until the next
// Apply. One thread at a time per object.
class CTaskEnvironment {
 public:
  static constexpr size_t kCount = 40;
  // The names, in the order in which they are written and expanded.
  static const std::array<const char*, kCount> kNames;

  CTaskEnvironment(std::string taskName, int64_t runNumber);

  // Every value of the event's file (sizes, times and owner only when the
  // file can be read), none of the old-name ones.
  void SetFileVariables(const std::string& monitoredDir, const std::string& eventCode,
                        const std::string& path, int64_t eventNumber);
  // Only the values that need no file: task, run, directories, date and time.
  void SetCommonVariables(const std::string& monitoredDir, const std::string& eventCode);
  // The same with the event's number: an event without a file (QUIET) that
  // the history recorded still has one.
  void SetCommonVariables(const std::string& monitoredDir, const std::string& eventCode,
                          int64_t eventNumber);
  // SetFileVariables for the new path, then the old path's name values.
  void SetRenameVariables(const std::string& monitoredDir, const std::string& eventCode,
                          const std::string& newPath, const std::string& oldPath,
                          int64_t eventNumber);

  // All 40 into the process environment, empty ones as empty texts.
  void Apply() const;
  // All 40 as name/value pairs, for os::environmentWith.
  os::EnvironmentValues values() const;
  // One value by name; "" for a name outside the table.
  std::string value(const std::string& name) const;

  // Every "%NAME%" of the table replaced by its value (case-sensitive); other
  // "%...%" texts stay. Each reference is replaced once, left to right: a
  // value that itself holds "%ZT_...%" (a file name) is not expanded again.
  std::string ExpandVariables(const std::string& text) const;
  // The same with each reference replaced by what `form` makes of it: the
  // name, its value and the text that follows the reference. Commands use it
  // to put in the interpreter's own references, command lines to quote.
  using ReferenceForm =
      std::function<std::string(const char* name, const std::string& value, std::string_view rest)>;
  std::string ExpandVariables(const std::string& text, const ReferenceForm& form) const;

 private:
  void clear();
  void setCommon(const std::string& monitoredDir, const std::string& eventCode,
                 const std::string& eventNumber);
  void setNames(const std::string& monitoredDir, const std::string& path, bool old);

  std::string taskName_;
  int64_t runNumber_;
  std::array<std::string, kCount> values_;
};

}  // namespace zt
