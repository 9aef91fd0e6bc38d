#include "ztLib/support/ThreadBase.h"

#include <system_error>

#include "platform/os/processes/Process.h"
#include "platform/os/system/LastError.h"
#include "platform/os/system/StandardError.h"
#include "ztLib/NamedEvents.h"
#include "ztLib/SystemError.h"
#include "ztLib/Text.h"
#include "ztSupport/ztSupport.h"

namespace zt {

namespace {

constexpr char kStopEventPrefix[] = "tbh";

// Owner only: nobody else is meant to find or set it.
const os::ObjectSecurity kPrivateEventSecurity{0600};

// A stop event that no other worker shares: a name of this process and object that no
// one else uses, so it is created fresh.
std::unique_ptr<os::Event> createPrivateEvent(const std::string& name) {
  static std::atomic<uint32_t> counter{0};
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string objectName = "ostrZentor4Evt_private_" +
                                   std::to_string(os::currentProcessId()) + "_" +
                                   std::to_string(++counter) + "_" + toLowerAscii(name);
    auto event = os::Event::create(objectName, true, false, &kPrivateEventSecurity);
    if (!event) return nullptr;
    if (os::lastError() != os::kErrorAlreadyExists) return event;
  }
  return nullptr;
}

}  // namespace

ThreadBase::ThreadBase(const std::string& name) : name_(name) {
  stopEvent_ = createNamedEvent(kStopEventPrefix + name, false);
  if (!stopEvent_) {
    os::writeStandardError(formatText("qe is null: %s\n", getLastErrorText()));
    // Without an event of its own the worker could not be stopped, and the join at
    // its end would never return; a private event keeps stop() working, only the
    // name that other processes use is lost.
    stopEvent_ = createPrivateEvent(kStopEventPrefix + name);
  }
}

ThreadBase::~ThreadBase() { stopAndJoin(); }

bool ThreadBase::isRunning() const { return thread_.joinable() && !ended_.load(); }

bool ThreadBase::start() {
  if (isRunning()) return false;
  if (stopEvent_) stopEvent_->reset();
  // A thread that has ended is only collected here.
  if (thread_.joinable()) thread_.join();
  ended_ = false;
  try {
    thread_ = std::thread(&ThreadBase::entry, this);
  } catch (const std::system_error& e) {
    ended_ = true;
    os::setLastErrorFromErrno(e.code().value());
    const std::string text = formatText("CreateThread fails: %s\n", getLastErrorText());
    annotateRun(kAnnotationError, text.c_str(), __FILE__, __LINE__);
    return false;
  }
  return true;
}

bool ThreadBase::stop() {
  const std::string text = name_ + " stop() received";
  annotateRun(kAnnotationDetail, text.c_str(), __FILE__, __LINE__);
  if (stopEvent_) stopEvent_->set();
  return true;
}

bool ThreadBase::join() {
  if (thread_.joinable()) thread_.join();
  return true;
}

void ThreadBase::stopAndJoin() {
  if (isRunning()) stop();
  join();
}

void ThreadBase::entry() {
  run();
  ended_ = true;
}

}  // namespace zt
