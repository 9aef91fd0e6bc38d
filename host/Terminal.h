#pragma once

#include <chrono>
#include <string>
#include <thread>

namespace zt::host {

// The runner's terminal: one readable line per event, annotation or notice,
// written whole even when several threads report at once, its control
// characters escaped.
void showLine(const std::string& line);
// Several such lines in one write: `text` made by appendLine.
void showLines(const std::string& text);
// Adds `line` to `text` as showLine would write it.
void appendLine(std::string& text, const std::string& line);

// While one lives, the lines its owner thread shows wait in memory and go out
// in one write: at flush(), at its end, when a line comes from another thread
// or to standard error, and `longestWait` after the first of them once the
// owner said it is busy. A burst of events then costs one write per burst,
// not one per line, and a watcher still gets each line soon after it happens.
// One at a time; made, used and destroyed on the owner thread.
class HeldLines {
 public:
  explicit HeldLines(std::chrono::milliseconds longestWait);
  ~HeldLines();
  HeldLines(const HeldLines&) = delete;
  HeldLines& operator=(const HeldLines&) = delete;

  // Writes what waits; the owner calls it before it waits for work.
  void flush();
  // The owner starts on something that may take long (a plug-in call): what
  // waits, or comes meanwhile, is written by a thread of its own in time.
  void busy();

 private:
  void writerLoop();

  const std::chrono::milliseconds longestWait_;
  std::thread writer_;
};

// Writes the lines a HeldLines holds, from any thread, unless the terminal
// is being written to this moment; nothing without one.
void flushHeldLines();

// `text` on one line: line breaks become blanks, trailing ones go.
std::string oneLine(std::string text);

}  // namespace zt::host
