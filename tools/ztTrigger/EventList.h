#pragma once

#include <string>

#include "platform/os/files/TextFile.h"

namespace zt::trigger {

// Event-list files: one line ";EVENT;path;;" (CR LF) per event, the form the
// host reads from a task's "trigger.txt". Written by "-add" and "-find".

// FILENEW, DIRNEW and FILECHNG, exactly so.
bool isEventName(const std::string& word);

// A path with CR or LF would end its line early and forge further events.
bool hasLineBreak(const std::string& path);

// The list file named by "@<path>" (double quotes at both ends removed first);
// false when the word does not start with "@".
bool parseListWord(const std::string& word, std::string& path);

// One list file opened for appending (created when missing). Lines are kept
// and written in large pieces; a list that could not be written whole is a
// failure of close(), and then the list is left as it was before open() (cut
// back to its old end, or removed when open() made it), so that no torn line
// is left for the next append to run into. Errors come with the system's
// text. One thread.
class EventListWriter {
 public:
  bool open(const std::string& path, std::string& error);
  // The line for `event` and `path` (which must hold no line break).
  void add(const std::string& event, const std::string& path);
  // Writes what is left and closes; false when any line was not written.
  bool close(std::string& error);

 private:
  bool writePending();
  // Takes back what this writer added.
  void restore();

  os::TextFileWriter file_;
  std::string path_;
  bool created_ = false;
  uint64_t oldSize_ = 0;
  std::string pending_;
  bool failed_ = false;
  std::string error_;
};

}  // namespace zt::trigger
