#include "host/Terminal.h"

#include <condition_variable>
#include <mutex>

#include "platform/os/system/StandardError.h"
#include "ztLib/Text.h"

namespace zt::host {

namespace {

using Steady = std::chrono::steady_clock;

// Held text beyond this goes out at once: a reader need not take it in bits.
constexpr size_t kMostHeld = 32 * 1024;

std::mutex g_terminal;
// Guarded by g_terminal.
struct Held {
  bool holding = false;
  std::thread::id owner;
  std::string text;
  Steady::time_point since;  // when the first line of `text` came
  bool writerDue = false;    // the writer thread is to write `text` in time
  bool stopping = false;
} g_held;
std::condition_variable g_heldChanged;

void writeHeldLocked() {
  if (g_held.text.empty()) return;
  os::writeStandardOutput(g_held.text);
  g_held.text.clear();
  g_held.writerDue = false;
}

// Adds `text` (whole lines) to what the terminal shows, under its lock.
void showLocked(const std::string& text) {
  if (!g_held.holding) {
    // Written at once, so that whoever reads the terminal (a person, a pipe)
    // sees each line as it happens; a reader that went away ends nothing.
    os::writeStandardOutput(text);
    return;
  }
  if (std::this_thread::get_id() != g_held.owner) {
    // What waits came first.
    writeHeldLocked();
    os::writeStandardOutput(text);
    return;
  }
  if (g_held.text.empty()) g_held.since = Steady::now();
  g_held.text += text;
  if (g_held.text.size() >= kMostHeld) writeHeldLocked();
}

}  // namespace

void appendLine(std::string& text, const std::string& line) {
  // File names may hold any byte but "/" and NUL: control characters would
  // move the cursor, colour the terminal or start a line of their own.
  text += escapeControls(line);
  text += '\n';
}

void showLine(const std::string& line) {
  std::string text;
  text.reserve(line.size() + 1);
  appendLine(text, line);
  std::lock_guard<std::mutex> lock(g_terminal);
  showLocked(text);
}

void showLines(const std::string& text) {
  if (text.empty()) return;
  std::lock_guard<std::mutex> lock(g_terminal);
  showLocked(text);
}

void flushHeldLines() {
  // Never waits: a thread that writes to standard error must not hang on a
  // terminal that another thread is writing to (what waits goes out then).
  std::unique_lock<std::mutex> lock(g_terminal, std::try_to_lock);
  if (lock.owns_lock()) writeHeldLocked();
}

HeldLines::HeldLines(std::chrono::milliseconds longestWait) : longestWait_(longestWait) {
  {
    std::lock_guard<std::mutex> lock(g_terminal);
    g_held.holding = true;
    g_held.owner = std::this_thread::get_id();
    g_held.stopping = false;
  }
  writer_ = std::thread([this] { writerLoop(); });
}

HeldLines::~HeldLines() {
  {
    std::lock_guard<std::mutex> lock(g_terminal);
    writeHeldLocked();
    g_held.holding = false;
    g_held.stopping = true;
  }
  g_heldChanged.notify_one();
  writer_.join();
}

void HeldLines::flush() {
  std::lock_guard<std::mutex> lock(g_terminal);
  writeHeldLocked();
}

void HeldLines::busy() {
  {
    std::lock_guard<std::mutex> lock(g_terminal);
    // Once per held burst: the writer sleeps until it is due.
    if (g_held.writerDue || g_held.text.empty()) return;
    g_held.writerDue = true;
  }
  g_heldChanged.notify_one();
}

void HeldLines::writerLoop() {
  std::unique_lock<std::mutex> lock(g_terminal);
  while (!g_held.stopping) {
    if (!g_held.writerDue || g_held.text.empty()) {
      g_heldChanged.wait(lock);
      continue;
    }
    const Steady::time_point due = g_held.since + longestWait_;
    if (Steady::now() >= due) {
      writeHeldLocked();
    } else {
      g_heldChanged.wait_until(lock, due);
    }
  }
}

std::string oneLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace zt::host
