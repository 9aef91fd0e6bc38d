// A peer process for the tests of runs and the current-state record: a process of its
// own with its own library state. It reads one command a line from standard input
// (words separated by tabs), calls the export and answers with one line; it ends at
// the end of its input, without closing anything first.

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "platform/os/processes/Executable.h"
#include "platform/os/system/Clock.h"
#include "tests/support/seams/TestClock.h"
#include "tests/support/seams/TestExecutable.h"
#include "ztSupport/ztSupport.h"

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> words;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    words.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return words;
    start = tab + 1;
  }
}

std::string ids() {
  char text[96];
  std::snprintf(text, sizeof(text), "%" PRId64 " %" PRId64 " %" PRId64, getCurrentRun(),
                getCurrentEventNumber(), getCurrentEventForRun());
  return text;
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::vector<std::string> w = split(line);
    const std::string& verb = w[0];
    const auto arg = [&](size_t i) { return i < w.size() ? w[i] : std::string(); };
    if (verb == "exe") {
      zt::os::setExecutablePathForTesting(arg(1));
      say("ok");
    } else if (verb == "clock") {
      const int64_t seconds = std::strtoll(arg(1).c_str(), nullptr, 10);
      zt::os::setClockForTesting([seconds] { return zt::os::Timestamp{seconds, 0}; });
      say("ok");
    } else if (verb == "open") {
      say(std::to_string(openDatabase(arg(1).c_str())));
    } else if (verb == "newRun") {
      say(std::to_string(newRun()));
    } else if (verb == "newEvent") {
      const std::string prev = arg(3);
      const int64_t id =
          newEvent(arg(1).c_str(), arg(2).c_str(), w.size() > 3 ? prev.c_str() : nullptr);
      say(std::to_string(id) + " " + std::to_string(getCurrentEventForRun()));
    } else if (verb == "endRun") {
      say(std::to_string(endRun()));
    } else if (verb == "ping") {
      pingTransaction();
      say("ok");
    } else if (verb == "cycle") {
      // Rounds of events, each with a note, then a ping, until killed:
      // "pinged FIRST LAST" after each ping, the ids the round gave.
      const int perRound = std::atoi(arg(1).c_str());
      for (;;) {
        int64_t first = -1;
        int64_t last = -1;
        for (int i = 0; i < perRound; ++i) {
          last = newEvent("FN", ("/in/f" + std::to_string(i)).c_str(), nullptr);
          if (first < 0) first = last;
          annotateEvent(2, ("note of " + std::to_string(last)).c_str(), nullptr, 0);
        }
        pingTransaction();
        say("pinged " + std::to_string(first) + " " + std::to_string(last));
      }
    } else if (verb == "ids") {
      say(ids());
    } else if (verb == "message") {
      char out[256];
      getLastConfigMessage(arg(1).c_str(), out);
      say(out);
    } else {
      say("unknown " + verb);
    }
  }
  return 0;
}
