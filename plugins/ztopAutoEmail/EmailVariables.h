#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zt {

// One event of the e-mail plug-in as its texts see it, with the task's values
// for the commands it starts. Made per event; one thread.
struct EmailEvent {
  std::string taskName;
  int64_t runNumber = 0;
  int64_t eventNumber = 0;
  std::string watchedDir;
  std::string file;  // for QUIET the watched directory
  std::string reason;
  std::string oldPath;  // renames only
  // Notes of the event (level, text); the plug-in records them.
  std::vector<std::pair<int, std::string>>* notes = nullptr;
  // The time limit of each command it starts; tests shorten it.
  uint32_t callTimeoutMs = 15000;
};

// "NAME=value" lines of "emailvariables.txt": names upper-cased.
struct UserVariables {
  std::vector<std::string> names;
  std::vector<std::string> values;
};
UserVariables readUserVariables(const std::string& path);

// Subject and body variables ($TM$, $DT$, $DT:fmt$, $CALL:cmd$, $FN$, $FP$,
// $COMP$, $NAME$, $RS$) expanded for `part` ("SUBJECT", "BODY"). Commands run
// only when `allowCommands` (the task's own settings); elsewhere a "$CALL:"
// stays as written, with a level-1 note. Each token is evaluated once and
// never again in what it gave.
std::string expandVariables(const std::string& text, const EmailEvent& event,
                            const UserVariables& vars, const std::string& part, bool allowCommands);

// Runs `command` through the command interpreter in a session of its own,
// with the event's ZT_* variables, ZT_EMAIL_PART = `part` and the
// result-file variables in its environment, and gives the text it leaves in
// its result file, or the command and what went wrong. Every %ZT_X% of the
// command becomes the shell's own ${ZT_X}, so no value is read as shell
// text. A command over the event's callTimeoutMs is ended with its whole
// process group.
std::string runCallCommand(const std::string& command, const EmailEvent& event,
                           const std::string& part);

// "$URL(text)" expressions as URL paths; encodeUrlPart escapes one part.
std::string expandUrls(const std::string& text);
std::string encodeUrlPart(const std::string& text);

}  // namespace zt
