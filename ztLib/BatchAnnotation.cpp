#include "ztLib/BatchAnnotation.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "ztLib/NamedEvents.h"

namespace zt {

std::string batchAnnotationRecordName(const std::string& task) {
  return task + "ztoparbannotatemmap";
}

std::string batchAnnotationEventName(const std::string& task) { return task + "ztoparbannotate"; }

std::string buildAnnotationText(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) {
    if (text.size() + w.size() + 1 > kBatchAnnotationTextMax) break;
    text += w;
    text += ' ';
  }
  return text;
}

bool BatchAnnotationChannel::create(const std::string& task) {
  close();
  // Objects that another account made first under the task's names would
  // leave the channel inactive, and a script's error note would be lost with
  // its event reported done: root puts its own in their place.
  os::ObjectSecurity security = *getNullDaclSecurityAttributes();
  security.replaceOtherAccounts = true;
  event_ = createNamedEvent(batchAnnotationEventName(task), false, &security);
  if (!event_) return false;
  if (!record_.Create(batchAnnotationRecordName(task), kBatchAnnotationSize, false, &security)) {
    event_.reset();
    return false;
  }
  active_ = true;
  return true;
}

void BatchAnnotationChannel::close() {
  active_ = false;
  record_.Close();
  event_.reset();
}

void BatchAnnotationChannel::resetSignal() {
  if (event_) event_->reset();
}

BatchAnnotationChannel::Take BatchAnnotationChannel::take(Record& out,
                                                          void (*betweenReadAndReset)()) {
  if (!active() || event_->wait(0) != os::WaitStatus::kSignaled) return Take::kNothing;
  auto* bytes = static_cast<unsigned char*>(record_.Lock(os::kInfinite));
  if (!bytes) {
    // Abandoned (Lock has released it again): the record may be half-written,
    // so it is not read, and its signal is spent.
    event_->reset();
    return Take::kAbandoned;
  }
  out.code = static_cast<int8_t>(bytes[0]);
  // Any local writer of the account can fill the record: never read past it.
  const char* text = reinterpret_cast<const char*>(bytes + 1);
  out.text.assign(text, strnlen(text, kBatchAnnotationTextMax));
  if (betweenReadAndReset) betweenReadAndReset();
  event_->reset();
  record_.Unlock();
  return Take::kRecord;
}

namespace {

// How long a writer waits for the plug-in to take the note before it.
constexpr int kRelayWaitMs = 1000;
constexpr int kRelayPollMs = 5;

}  // namespace

AnnotationWrite writeBatchAnnotation(const std::string& task, int8_t code,
                                     const std::string& text) {
  // Open only: a writer never makes the event, which would keep a plug-in
  // that loads next from creating its channel.
  auto event = os::Event::open(namedEventObjectName(batchAnnotationEventName(task)),
                               getNullDaclSecurityAttributes());
  if (!event) return AnnotationWrite::kNoChannel;
  CMemMapFile record;
  if (!record.Open(batchAnnotationRecordName(task), kBatchAnnotationSize, false)) {
    return AnnotationWrite::kNoChannel;
  }
  // The record holds one note: while the one written before is still waiting
  // (the event set) the plug-in has not taken it yet, and writing now would
  // lose it. So the writer waits a while for the relay, which the earlier
  // writer's line of output wakes; checked under the lock, under which the
  // relay resets the event. A plug-in that takes no notes costs each writer
  // at most the bound, after which the waiting note is replaced.
  unsigned char* bytes = nullptr;
  for (int waited = 0;; waited += kRelayPollMs) {
    bytes = static_cast<unsigned char*>(record.Lock(os::kInfinite));
    if (!bytes) return AnnotationWrite::kLockFailed;
    if (waited >= kRelayWaitMs || event->wait(0) != os::WaitStatus::kSignaled) break;
    record.Unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(kRelayPollMs));
  }
  bytes[0] = static_cast<unsigned char>(code);
  std::memset(bytes + 1, 0, kBatchAnnotationSize - 1);
  std::memcpy(bytes + 1, text.data(), std::min(text.size(), kBatchAnnotationTextMax));
  record.Unlock();
  return event->set() ? AnnotationWrite::kWritten : AnnotationWrite::kNoChannel;
}

}  // namespace zt
