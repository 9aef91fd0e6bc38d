#pragma once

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

}  // namespace zt::host
