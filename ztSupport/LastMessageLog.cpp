#include "ztSupport/LastMessageLog.h"

#include <chrono>
#include <filesystem>
#include <span>
#include <system_error>

#include "platform/os/files/FileModes.h"
#include "platform/os/files/FileWriting.h"
#include "platform/os/files/Files.h"
#include "platform/os/files/UniqueFd.h"
#include "platform/os/ipc/NamedObjects.h"
#include "ztLib/Text.h"

namespace zt {

namespace {

constexpr int kAttempts = 5;

void pause(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The name itself, as appendLines takes it.
bool readWhole(const std::string& path, std::string& text) {
  os::NameKind kind;
  return os::readOwnFile(path, text, kind);
}

// The kept lines replace the file whole: a kill or a full disk while they are
// written leaves the old file as it was.
bool writeWhole(const std::string& path, const std::string& text, uint32_t mode) {
  os::ReplaceOptions options;
  options.mode = static_cast<int>(mode & 0666);
  return os::replaceFileContent(path, text, options);
}

enum class Append { kWritten, kNotOpened, kRefused };

// Appends `lines` to the file, made with exactly the bits `mode`. A file left
// from before gets them too. Another account may write the task's folder: a
// link or FIFO planted as the log is never written through or waited for
// (kRefused, and said once).
Append appendLines(const std::string& path, const std::vector<std::string>& lines, uint32_t mode) {
  const mode_t rights = static_cast<mode_t>(mode & 0666);
  os::NameKind kind;
  os::UniqueFd fd(os::openOwnFile(path, rights, os::OwnFileOpen::kAppend, kind));
  if (!fd.valid()) {
    if (kind == os::NameKind::kRegularFile) return Append::kNotOpened;
    os::reportRefusedName(path, kind, false);
    return Append::kRefused;
  }
  os::holdFileMode(fd.get(), rights);
  // Lines that did not reach the file whole would be written again after a
  // failed write, so they count as written once the file was open.
  for (const std::string& text : lines) os::writeAll(fd.get(), text.data(), text.size());
  return Append::kWritten;
}

bool removeWithRetries(const std::string& path, uint32_t retryMs) {
  for (int i = 0; i < kAttempts; ++i) {
    if (i > 0) pause(retryMs);
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (!ec) return true;
  }
  return false;
}

}  // namespace

void LocalEvent::set() {
  std::atomic_ref<uint32_t>(signalled_).store(1);
  os::changeAndWake(&wakeCount_, &waiters_);
}

void LocalEvent::reset() { std::atomic_ref<uint32_t>(signalled_).store(0); }

bool LocalEvent::isSet() const { return std::atomic_ref<const uint32_t>(signalled_).load() == 1; }

os::WaitStatus LocalEvent::wait(uint32_t timeoutMs) {
  return os::waitForAny({this}, timeoutMs).status;
}

std::string oneLine(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      out += ' ';
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += c;
    }
  }
  return out;
}

std::string formatLastMessageLines(const std::string& text, const std::string& timeText,
                                   int& counter) {
  const std::string body = replaceAll(trimRight(text), "\r\n", "\n");
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t lf = body.find('\n', start);
    out += std::to_string(counter++) + ";" + timeText + ";";
    out.append(body, start, lf == std::string::npos ? std::string::npos : lf - start);
    out += "\r\n";
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  return out;
}

bool trimLastMessageText(std::string& text, uint64_t limit) {
  while (text.size() > limit) {
    const size_t lf = text.find('\n', text.size() / 3);
    if (lf == std::string::npos) return false;
    text.erase(0, lf + 1);
  }
  return true;
}

CLastMessageLog::CLastMessageLog(uint64_t limitBytes, LastMessageTiming timing)
    : limit_(limitBytes), timing_(timing) {}

CLastMessageLog::~CLastMessageLog() { stop(); }

bool CLastMessageLog::started() const { return started_.load(); }

void CLastMessageLog::start(const std::string& path, std::function<os::Event*()> quitEvent,
                            uint32_t mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (started_.load() || stopped_) return;
  path_ = path;
  mode_ = mode;
  quitEvent_ = std::move(quitEvent);
  started_.store(true);
  try {
    writer_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread: the lines wait for the flush of stop().
  }
}

void CLastMessageLog::add(const std::string& text, const std::string& timeText) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (timeText != lastTime_) {
    counter_ = 0;
    lastTime_ = timeText;
  }
  queue_.push_back(formatLastMessageLines(text, timeText, counter_));
  if (stopped_) {
    flushLocked();
    return;
  }
  linesWaiting_.set();
}

void CLastMessageLog::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  stopEvent_.set();
  if (writer_.joinable()) writer_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  flushLocked();
}

void CLastMessageLog::run() {
  for (;;) {
    os::Event* quit = quitEvent_ ? quitEvent_() : nullptr;
    os::Waitable* objects[] = {&linesWaiting_, &stopEvent_, quit};
    const os::WaitAnyResult r =
        os::waitForAny(std::span<os::Waitable* const>(objects, quit ? 3 : 2), os::kInfinite);
    if (stopEvent_.isSet()) return;
    const bool quitting = r.status == os::WaitStatus::kSignaled && r.index == 2;
    if (r.status != os::WaitStatus::kSignaled) {
      // A wait that cannot be made must not spin: pause as after a quit, then
      // carry on.
      stopEvent_.wait(timing_.quitDelayMs);
    } else {
      // Gathers more lines, or gives the host time to finish; stop ends both.
      stopEvent_.wait(quitting ? timing_.quitDelayMs : timing_.gatherMs);
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      flushLocked();
      linesWaiting_.reset();
    }
    if (quitting || stopEvent_.isSet()) return;
    trimIfFull();
  }
}

void CLastMessageLog::flushLocked() {
  if (queue_.empty() || path_.empty()) return;
  for (int i = 0; i < kAttempts; ++i) {
    if (i > 0) pause(timing_.openRetryMs);
    const Append result = appendLines(path_, queue_, mode_);
    if (result == Append::kNotOpened) continue;
    // Lines that can never be written are dropped, not kept for ever.
    queue_.clear();
    return;
  }
}

void CLastMessageLog::trimIfFull() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::error_code ec;
  if (std::filesystem::symlink_status(path_, ec).type() != std::filesystem::file_type::regular) {
    return;
  }
  const uintmax_t size = std::filesystem::file_size(path_, ec);
  if (ec || size < limit_) return;
  std::string text;
  bool ok = false;
  for (int i = 0; i < kAttempts && !ok; ++i) {
    if (i > 0) pause(timing_.rewriteRetryMs);
    ok = readWhole(path_, text);
  }
  if (ok && !trimLastMessageText(text, limit_)) {
    removeWithRetries(path_, timing_.rewriteRetryMs);
    return;
  }
  for (int i = 0; i < kAttempts && ok; ++i) {
    if (i > 0) pause(timing_.rewriteRetryMs);
    if (writeWhole(path_, text, mode_)) return;
  }
  removeWithRetries(path_, timing_.rewriteRetryMs);
}

}  // namespace zt
