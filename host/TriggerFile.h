#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zt::host {

// A trigger file asks the running task for events by hand: lines of the form
// ";EVENT;path;;" (CR LF or LF), EVENT one of FILENEW, DIRNEW and FILECHNG.
struct TriggerLine {
  std::string code;  // "" when the line is not such an event
  std::string path;
  std::string text;  // the line as written
};

// The lines of `text` in order; empty lines are left out.
std::vector<TriggerLine> parseTriggerText(const std::string& text);

// Why the path of a trigger line is not taken, "" when it is: it names a
// place below the watched folder `root`, with no ".." among its parts.
std::string triggerPathProblem(const std::string& path, const std::string& root);

enum class TriggerTake { kNone, kTaken, kRefused };

// Reads the pending trigger file `path` and removes it, which lets the next
// one be published. kNone when there is none. kRefused, with why in
// `problem`, when what is there is no regular file (a symbolic link is not
// followed, a FIFO not waited for; either is left where it is) or the file
// cannot be read (then it stays for the next look).
TriggerTake takeTriggerFile(const std::string& path, std::string& text, std::string& problem);

// A list taken from the trigger folder `dir` is kept there ("trigger.run",
// with the number of its lines given so far in "trigger.done") until all its
// events were given, so that a run killed or stopped half way leaves the rest
// to the next one instead of losing it. The host's own files: no link is
// followed, no FIFO waited for.
bool keepTriggerList(const std::string& dir, const std::string& text);
// The lines of it given so far.
void noteTriggerListDone(const std::string& dir, size_t lines);
// A list that a run before left unfinished, and how many of its lines it
// gave; false when there is none.
bool unfinishedTriggerList(const std::string& dir, std::string& text, size_t& done);
// Removes the kept list once it is finished.
void dropTriggerList(const std::string& dir);

}  // namespace zt::host
