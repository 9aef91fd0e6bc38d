#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/ipc/NamedObjects.h"
#include "ztLib/MemMapFile.h"

namespace zt {

// The channel by which a script that the batch plug-in runs hands one
// annotation at a time to the plug-in: a 4097-byte shared record (byte 0 the
// level code, then a NUL-terminated text of at most 4095 bytes), its mutex,
// and a manual-reset event that says a record waits. The plug-in creates and
// reads it (BatchAnnotationChannel); ztAnnotate writes it
// (writeBatchAnnotation). Both name the objects after the task (ZT_CONFIG).

inline constexpr size_t kBatchAnnotationSize = 4097;
inline constexpr size_t kBatchAnnotationTextMax = 4095;

// task + "ztoparbannotatemmap" (its mutex: that name + "MUTEX").
std::string batchAnnotationRecordName(const std::string& task);
// The name given to createNamedEvent: task + "ztoparbannotate".
std::string batchAnnotationEventName(const std::string& task);

// The record's text from text-word arguments: each followed by one blank, as
// many whole arguments as fit in 4095 bytes; the rest is dropped.
std::string buildAnnotationText(const std::vector<std::string>& words);

// The plug-in's side, made in loadConfiguration and closed with the instance;
// used by the thread that handles the instance's events.
class BatchAnnotationChannel {
 public:
  struct Record {
    int code = 0;  // signed: 0-3 event level, 10-13 run level + 10, others as given
    std::string text;
  };
  enum class Take {
    kNothing,    // no record waits, or the channel is not there
    kRecord,     // `out` holds it
    kAbandoned,  // a writer ended while holding the lock: the record was skipped
  };

  BatchAnnotationChannel() = default;
  BatchAnnotationChannel(const BatchAnnotationChannel&) = delete;
  BatchAnnotationChannel& operator=(const BatchAnnotationChannel&) = delete;

  // Creates the event as a new object and the record with its mutex. When the
  // event exists already (another live instance for the task) the channel
  // stays inactive, as it does when the record cannot be made; false then.
  bool create(const std::string& task);
  void close();
  bool active() const { return active_; }

  // Clears a signal left from earlier, before a script starts.
  void resetSignal();
  // Takes the waiting record, if any. The event is reset while the lock is
  // still held, so a writer that comes right after the read keeps its signal.
  // Test seam: `betweenReadAndReset` runs after the read, lock held.
  Take take(Record& out, void (*betweenReadAndReset)() = nullptr);

 private:
  std::unique_ptr<os::Event> event_;
  CMemMapFile record_;
  bool active_ = false;
};

enum class AnnotationWrite {
  kWritten,
  kNoChannel,   // no live event or record for the task
  kLockFailed,  // the lock was abandoned by another writer: nothing written
};

// The writer's side: under the record's lock, byte 0 = `code`, the text area
// zeroed and then `text` (at most 4095 bytes); unlocked, then the event set.
// A note still waiting to be taken is waited for, a second at most.
// An event that cannot be set counts as no channel.
AnnotationWrite writeBatchAnnotation(const std::string& task, int8_t code, const std::string& text);

}  // namespace zt
