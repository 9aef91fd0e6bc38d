#include "ztPostMan/RetryFail.h"

#include <atomic>

#include "platform/os/files/FileOperations.h"
#include "platform/os/files/Files.h"
#include "platform/os/processes/Process.h"
#include "ztLib/DirectoryListing.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/Text.h"
#include "ztPostMan/MailFolders.h"

namespace zt {

namespace {

// Private to this process: nothing else is meant to set it.
std::unique_ptr<os::Event> newRetryEvent() {
  static std::atomic<uint32_t> counter{0};
  const os::ObjectSecurity owner{0600};
  const std::string name = "ostrZtPostManRetry_" + std::to_string(os::currentProcessId()) + "_" +
                           std::to_string(++counter);
  return os::Event::create(name, true, false, &owner);
}

}  // namespace

void retryPass(const std::string& mailDir) {
  CDirectoryListing listing;
  listing.Scan(mailDir + "Fail", false);
  for (const std::string& path : listing.files) {
    const std::string name = getFileName(path);
    const std::string ext = toLowerAscii(getFileExtension(name));
    if ((ext != "ztmail" && ext != "log") || name.size() <= 3 || name.rfind("___", 0) == 0) {
      continue;
    }
    if (ext == "log") {
      removeMailFile(mailDir, path);
      continue;
    }
    std::string target = mailDir + "Out/_" + name;
    while (os::pathExists(target)) target = mailDir + "Out/_" + getFileName(target);
    os::moveFile(path, target, mailFileMove(mailDir, false));
  }
}

RetryFail::RetryFail(const std::string& mailDir, bool enabled, bool hourly, uint32_t intervalMs)
    : ThreadBase("RetryFail"),
      mailDir_(mailDir),
      enabled_(enabled),
      hourly_(hourly),
      intervalMs_(intervalMs),
      retryEvent_(newRetryEvent()) {}

RetryFail::~RetryFail() { stopAndJoin(); }

void RetryFail::signal() {
  if (retryEvent_) retryEvent_->set();
}

void RetryFail::run() {
  if (!enabled_) return;
  os::Event* stop = stopEvent();
  if (!stop) return;
  // A signal from before the first wait is kept: the service's first outbox
  // pass signals before this thread starts, and a signal just after start()
  // must not depend on how soon the thread runs.
  for (;;) {
    if (hourly_ || !retryEvent_) {
      if (stop->wait(intervalMs_) == os::WaitStatus::kSignaled) return;
    } else {
      const os::WaitAnyResult r = os::waitForAny({stop, retryEvent_.get()}, os::kInfinite);
      if (r.status != os::WaitStatus::kSignaled || r.index == 0) return;
    }
    retryPass(mailDir_);
    // A signal that came while the pass ran is cleared here.
    if (retryEvent_) retryEvent_->reset();
  }
}

}  // namespace zt
