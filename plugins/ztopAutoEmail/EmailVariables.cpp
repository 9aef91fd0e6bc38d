/*
 * Turns an e-mail event's subject and body templates into final text, and supplies the helpers
 * this needs: reading the user's NAME=value file, running "$CALL:" commands through the shell and
 * URL-encoding "$URL(...)" paths. expandVariables works in a fixed order: time tokens, then
 * "$DT:fmt$", then "$CALL:cmd$", then file, folder and computer names, then user variables with
 * $RS$. The plain replacements come after the commands, so a command's answer that holds $FN$,
 * $COMP$ or a user variable still has them replaced.
 */
#include "plugins/ztopAutoEmail/EmailVariables.h"

#include <cstring>
#include <fstream>
#include <map>

#include "platform/la/Localisation.h"
#include "platform/os/processes/Process.h"
#include "platform/os/system/Clock.h"
#include "platform/os/system/ComputerName.h"
#include "ztLib/DynamicNameFunctions.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/SystemError.h"
#include "ztLib/TaskEnvironment.h"
#include "ztLib/Text.h"

namespace zt {

namespace {

constexpr size_t kMaxCallAnswerBytes = 31999;

void note(const EmailEvent& event, int level, const std::string& text) {
  if (event.notes) event.notes->emplace_back(level, text);
}

// Each token from `start` to the next "$" after it, left to right, by
// `value(inner)`; equal tokens are evaluated once. Scanning resumes after
// each value, so a value holding the pattern again is left alone.
template <typename Value>
std::string replaceTokens(std::string text, const std::string& start, Value value) {
  // Values are keyed by the whole token, so "$DT:%x$" appearing twice is formatted once. Refused
  // tokens are not stored, so each occurrence is asked again.
  std::map<std::string, std::string> done;
  size_t from = 0;
  for (;;) {
    const size_t at = text.find(start, from);
    if (at == std::string::npos) break;
    // The first "$" after the start closes the token, so the inner text cannot hold a "$":
    // "$CALL:echo $HOME$" gives the command "echo " and leaves "HOME$". With no closing "$" the
    // scan ends, since no later token could close either.
    const size_t end = text.find('$', at + start.size());
    if (end == std::string::npos) break;
    const std::string token = text.substr(at, end + 1 - at);
    auto it = done.find(token);
    if (it == done.end()) {
      std::string v;
      // The inner text drops the start and the closing "$": for "$DT:%Y$" it begins at index 4
      // with length 7 - 1 - 4 = 2, giving "%Y".
      if (!value(token.substr(start.size(), token.size() - 1 - start.size()), v)) {
        from = end + 1;
        continue;
      }
      it = done.emplace(token, v).first;
    }
    text.replace(at, token.size(), it->second);
    // Resuming after the inserted value keeps a value that holds the start pattern from being
    // expanded again.
    from = at + it->second.size();
  }
  return text;
}

}  // namespace

UserVariables readUserVariables(const std::string& path) {
  UserVariables vars;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    line = trim(left(line, 4095));
    if (line.empty() || line[0] == ';') continue;
    // Searching from index 1 makes a leading "=" part of the name. "Name = x" gives the name
    // "NAME" and the value " x", whose leading space is kept.
    const size_t eq = line.find('=', 1);
    if (eq == std::string::npos) continue;
    std::string name = toUpperAscii(line.substr(0, eq));
    // Surrounding "$", tabs and spaces are stripped, so "$NAME$=v" and "NAME=v" are the same. A
    // name made only of these becomes empty but is still pushed, keeping names and values paired;
    // expandVariables skips it.
    const size_t first = name.find_first_not_of("$\t ");
    const size_t last = name.find_last_not_of("$\t ");
    name = first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
    vars.names.push_back(name);
    vars.values.push_back(line.substr(eq + 1));
  }
  return vars;
}

std::string runCallCommand(const std::string& command, const EmailEvent& event,
                           const std::string& part) {
  EventCommand c;
  // The values reach the shell through its environment only: ${ZT_X} is
  // expanded by the shell after it has parsed the command.
  const CTaskEnvironment names(event.taskName, event.runNumber);
  std::string shellCommand =
      names.ExpandVariables(command, [](const char* name, const std::string&, std::string_view) {
        return std::string("${") + name + "}";
      });
  // The variables only the command gets, its result file among them, which
  // is how a command is told where to answer.
  for (const char* name :
       {"ZT_RESULTFILE", "ZT_FILTERRESULT", "ZT_EMAIL_PART", "ZT_CALLEDFROMSETUP"}) {
    shellCommand =
        replaceAll(shellCommand, std::string("%") + name + "%", std::string("${") + name + "}");
  }
  c.argv = {os::commandInterpreter(), "-c", shellCommand};
  c.taskName = event.taskName;
  c.runNumber = event.runNumber;
  c.eventNumber = event.eventNumber;
  c.monitoredDir = event.watchedDir;
  c.filePath = event.file;
  c.oldPath = event.oldPath.empty() ? nullptr : &event.oldPath;
  c.eventCode = event.reason;
  c.extra = {{"ZT_EMAIL_PART", part}};
  c.timeoutMs = event.callTimeoutMs;
  c.maxAnswerBytes = kMaxCallAnswerBytes;
  c.endOnTimeout = true;
  const EventCommandResult r = runEventCommand(c);
  // A command that answered, or one that never started, gives r.text as it stands. The other ends
  // give the command and what went wrong.
  switch (r.end) {
    case EventCommandEnd::kAnswered:
    case EventCommandEnd::kNotStarted:
      return r.text;
    case EventCommandEnd::kTimedOut:
      // The limit is rounded up to whole seconds: 15000 ms gives 15 s, and 1500 ms gives 2 s.
      return command + ": " + formatText("timed out after %u s", (c.timeoutMs + 999) / 1000);
    case EventCommandEnd::kFailed:
      return command + ": " + formatText("exit code %d", r.exitCode);
    case EventCommandEnd::kNoAnswer:
      break;
  }
  // Reached on kNoAnswer and on any end the switch does not list: the result file's path followed
  // by "Not Found".
  return r.resultFile + ": Not Found";
}

std::string expandVariables(const std::string& input, const EmailEvent& event,
                            const UserVariables& vars, const std::string& part,
                            bool allowCommands) {
  std::string text = input;
  // One timestamp serves every time token, so $DT$, $TM$ and each "$DT:" format show the same
  // moment.
  const os::Timestamp now = os::clockNow();
  if (text.find("$TM$") != std::string::npos || text.find("$DT$") != std::string::npos) {
    // The thread's locale is the user's (set when the plug-in was loaded).
    text = replaceAll(text, "$TM$", os::formatLocalTime(now, "%X"));
    text = replaceAll(text, "$DT$", os::formatLocalTime(now, "%x"));
  }
  text = replaceTokens(text, "$DT:", [&](const std::string& format, std::string& v) {
    v = os::formatLocalTime(now, format.c_str());
    return true;
  });
  text = replaceTokens(text, "$CALL:", [&](const std::string& command, std::string& v) {
    if (!allowCommands) {
      note(event, 1,
           LaGetStr("Command not run: \"$CALL:\" counts only in the task's own settings"));
      return false;
    }
    v = runCallCommand(command, event, part);
    return true;
  });
  text = replaceAll(text, "$FN$", getFileName(event.file));
  text = replaceAll(text, "$FP$", removeTrailingBackslash(getFileDirectory(event.file)));
  text = replaceAll(text, "$COMP$", left(os::computerName(), 511));
  for (size_t i = 0; i < vars.names.size() && i < vars.values.size(); ++i) {
    if (vars.names[i].empty()) continue;
    text = replaceAll(text, "$" + vars.names[i] + "$", vars.values[i]);
    // $RS$ takes the value of the user variable whose upper-cased name equals the event's reason.
    // The first match replaces every $RS$, and with no match $RS$ stays.
    if (vars.names[i] == event.reason) text = replaceAll(text, "$RS$", vars.values[i]);
  }
  return text;
}

// Bytes below 33 or above 122, and the listed punctuation, become "%XX" in upper-case hex, with
// each byte of a multibyte character escaped on its own. For example, "a b{" gives "a%20b%7B".
std::string encodeUrlPart(const std::string& text) {
  static const char kEscaped[] = "\"<>%\\^[]`+$,@:;/!#?=&";
  std::string out;
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 33 || c > 122 || std::strchr(kEscaped, ch) != nullptr) {
      out += formatText("%%%02X", c);
    } else {
      out += ch;
    }
  }
  return out;
}

std::string expandUrls(const std::string& input) {
  std::string text = input;
  size_t from = 0;
  for (;;) {
    const size_t at = text.find("$URL(", from);
    if (at == std::string::npos) break;
    int depth = 1;
    size_t i = at + 5;
    for (; i < text.size(); ++i) {
      if (text[i] == '(') ++depth;
      if (text[i] == ')' && --depth == 0) break;
    }
    if (i >= text.size()) break;
    std::string inner = replaceAll(text.substr(at + 5, i - at - 5), "\\", "/");
    const size_t slash = inner.rfind('/');
    // Only the last segment is fully encoded, and the folders lose only their spaces, in the next
    // step. "$URL(C:\My Docs\a b.txt)" gives "C:/My%20Docs/a%20b.txt".
    inner = slash == std::string::npos
                ? encodeUrlPart(inner)
                : inner.substr(0, slash + 1) + encodeUrlPart(inner.substr(slash + 1));
    inner = replaceAll(inner, " ", "%20");
    text.replace(at, i + 1 - at, inner);
    from = at + inner.size();
  }
  return text;
}

}  // namespace zt
