// ztTrigger: hands a list of events to a task ("-trigger"), and builds such a
// list by hand ("-add") or by searching a folder ("-find"). "--config-dir DIR"
// in front names the configuration folder, as for ztrun. Messages go to
// standard error; exit code 0 on success, 1 on every error.

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/files/Files.h"
#include "platform/os/system/StandardError.h"
#include "tools/ztTrigger/DirectorySearch.h"
#include "tools/ztTrigger/EventList.h"
#include "tools/ztTrigger/SearchCriteria.h"
#include "tools/ztTrigger/TriggerPublish.h"
#include "ztLib/Directories.h"
#include "ztLib/Text.h"

namespace {

using namespace zt::trigger;

// The tests compare this text byte for byte.
constexpr char kUsage[] =
    "Usage\n"
    "ztTrigger -trigger <TaskName> \"@<triggerfilename>\"\n"
    "  Sends all events listed in triggerfilename to the Zentorra task TaskName\n"
    "\n"
    "ztTrigger -add <Event> <filename2add> \"@<triggerfilename>\"\n"
    "  Adds Event for filename2add to triggerfilename\n"
    "\n"
    "ztTrigger -find <Event> <directory> <search> \"@<triggerfilename>\"\n"
    "  Searches directory for files matching search-criteria and adds Event to triggerfilename\n"
    "\n"
    "See ztTrigger.txt for full syntax.\n";
constexpr char kListWithoutAt[] = "incorrect command line, triggerfilename must start with @\n";
// Five looks with four one-second pauses between them, so a list that is never taken fails after
// about 4 s.
constexpr int kPendingChecks = 5;
constexpr auto kPendingPause = std::chrono::milliseconds(1000);

void say(const std::string& text) { zt::os::writeStandardError(text); }

// Returns exit code 1, so the commands can return its result directly.
int fail(const std::string& text) {
  say(text);
  return 1;
}

int failWithUsage(const std::string& text) {
  say(text);
  say(kUsage);
  return 1;
}

// A task name names one folder of the configuration folder, never another.
bool isTaskName(const std::string& task) {
  // Refuses empty names, ".", ".." and any "/", so configDir + task stays one level down;
  // "../cfg", for example, is refused.
  return !task.empty() && task != "." && task != ".." && task.find('/') == std::string::npos;
}

int triggerCommand(const std::vector<std::string>& args) {
  if (args.size() != 3) return failWithUsage("incorrect command line, expected 3 parameters\n");
  std::string list;
  if (!parseListWord(args[2], list)) return failWithUsage(kListWithoutAt);
  if (!zt::os::isRegularFile(list)) return fail("File not found\n");
  const std::string& task = args[1];
  // Joined to the task with no separator, so the join relies on it ending in "/"; an empty value
  // means no folder was found.
  const std::string configDir = zt::getConfigDirectory();
  if (configDir.empty() || !isTaskName(task) || !zt::os::isDirectory(configDir + task)) {
    // Where it looked: a task started with --config-dir is not found
    // through Zentorra.ini.
    return fail(zt::formatText("No such task %s in %s\n", task.c_str(),
                               zt::describeConfigDirectory().c_str()));
  }
  const std::string triggerDir = configDir + task + "/trigger";
  // check counts the looks: kPublished ends with 0, kFailed fails at once with any detail, and
  // kPending waits and looks again.
  for (int check = 1;; ++check) {
    std::string error;
    switch (publishTrigger(list, triggerDir, error)) {
      case Publish::kPublished:
        return 0;
      case Publish::kFailed:
        return fail("Can not create trigger file" + (error.empty() ? "" : ": " + error) + "\n");
      case Publish::kPending:
        break;
    }
    // A pending list is the host's to take and is never replaced; the list
    // not published is an error of this call.
    if (check == kPendingChecks) return fail("Trigger file already exists, Exit\n");
    say("Trigger file (or lock file) already exists, waiting...\n");
    std::this_thread::sleep_for(kPendingPause);
  }
}

int addCommand(const std::vector<std::string>& args) {
  if (args.size() != 4) return failWithUsage("incorrect command line, expected 4 parameters\n");
  std::string list;
  if (!parseListWord(args[3], list)) return failWithUsage(kListWithoutAt);
  const std::string& event = args[1];
  if (!isEventName(event)) return failWithUsage("Invalid eventname\n");
  const std::string& path = args[2];
  // A break would split the event across two lines of the list.
  if (hasLineBreak(path)) return fail("Invalid filename: it holds a line break\n");
  EventListWriter writer;
  std::string error;
  // Errors appear at open or at close; add itself reports none.
  if (!writer.open(list, error)) return fail("Could not open triggerfile: " + error + "\n");
  writer.add(event, path);
  if (!writer.close(error)) return fail("Could not write triggerfile: " + error + "\n");
  return 0;
}

int findCommand(const std::vector<std::string>& args) {
  if (args.size() < 4) {
    return failWithUsage("incorrect command line, expected at least 4 parameters\n");
  }
  std::string list;
  // The list word is always the last argument; the criteria are the words between the root and it.
  if (!parseListWord(args.back(), list)) return failWithUsage(kListWithoutAt);
  const std::string& event = args[1];
  if (!isEventName(event)) return failWithUsage("Invalid eventname\n");
  const std::string& root = args[2];
  if (!zt::os::isDirectory(root)) return fail("No such directory\n");

  SearchCriteria criteria;
  std::string echo, error;
  // With exactly four arguments, the criteria are empty.
  const bool parsed = parseCriteria(std::vector<std::string>(args.begin() + 3, args.end() - 1),
                                    criteria, echo, error);
  // The echo is printed whether or not parsing succeeded, and flushed before any exit.
  std::fputs(echo.c_str(), stdout);
  std::fflush(stdout);
  if (!parsed) return fail(error);

  EventListWriter writer;
  // Opened only after parsing, so bad criteria leave the list untouched.
  if (!writer.open(list, error)) return fail("Could not open triggerfile: " + error + "\n");
  walkBreadthFirst(root, criteria.recurse, [&](const SearchEntry& entry) {
    if (!criteria.match(entry)) return;
    const std::string& path = entry.path();
    if (hasLineBreak(path)) {
      // Escaped so the message stays on one line.
      say("Skipped, a line break in the name: " +
          zt::replaceAll(zt::replaceAll(path, "\r", "\\r"), "\n", "\\n") + "\n");
      return;
    }
    writer.add(event, path);
  });
  if (!writer.close(error)) return fail("Could not write triggerfile: " + error + "\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Output to a closed pipe is an error of that write, not the end.
  zt::os::ignorePipeSignal();
  say("ztTrigger v1.1\n");
  say(zt::formatText("Build %s %s\n", __DATE__, __TIME__));
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  // Takes the option out of args, so args[0] is the command word afterwards.
  if (!zt::takeConfigDirectoryOption(args, error)) return fail(error + "\n");
  // No command at all gives only the usage.
  if (args.empty()) return failWithUsage("");
  // The command word is matched case-insensitively, so "-TRIGGER" works.
  const std::string command = zt::toLowerAscii(args[0]);
  if (command == "-trigger") return triggerCommand(args);
  if (command == "-add") return addCommand(args);
  if (command == "-find") return findCommand(args);
  return failWithUsage("bad command\n");
}
