#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zt {

class CMemMapFile;

// The current-state record: 280 bytes of named shared memory in which the process
// that runs a task publishes its current run, event and last message for every
// other process (the host's user interface). Little-endian layout:
//   0  run id (int64, -1 none)      8  event id (int64, -1 none)
//   16 ordinal of the event in its run (int64, -1 none)
//   24 message, 256 bytes, NUL-terminated (at most 255 bytes of UTF-8)
// Every access happens under the block's mutex.

constexpr uint32_t kRecordSize = 280;
constexpr size_t kRecordMessageSize = 256;

struct RecordIds {
  int64_t run = -1;
  int64_t event = -1;
  int64_t ordinal = -1;
};

// How long an access waits for the record's mutex; tests pass a shorter wait.
constexpr uint32_t kRecordLockWaitMs = 10000;

// "ostrzt4_" + task + "_current", with "Global\" in front when `global`.
std::string recordName(const std::string& task, bool global);

// Field access on a mapped, locked record.
void storeRecordIds(void* view, const RecordIds& ids);
RecordIds loadRecordIds(const void* view);
// Zero-fills the message field and stores at most 255 bytes of `text`, cut on a
// whole UTF-8 code point.
void storeRecordMessage(void* view, const std::string& text);
std::string loadRecordMessage(const void* view);

// The owner's record: made by newRun and kept mapped until endRun or the end of
// the process. Used under the process-wide lock only.
class OwnedRecord {
 public:
  explicit OwnedRecord(uint32_t lockWaitMs = kRecordLockWaitMs);
  ~OwnedRecord();
  OwnedRecord(const OwnedRecord&) = delete;
  OwnedRecord& operator=(const OwnedRecord&) = delete;

  // Makes (or joins) the record of `task`: under its "Global\" name, else under
  // the plain one. `global` tells which; false with the last error set.
  bool create(const std::string& task, bool& global);
  bool isOpen() const;
  // Under the record's mutex (waited for at most lockWaitMs); false when it
  // cannot be taken. `message` null leaves the message field alone.
  bool write(const RecordIds& ids, const std::string* message);
  // The message field alone, under the mutex as above.
  bool write(const std::string& message);
  void close();

 private:
  std::unique_ptr<CMemMapFile> file_;
  uint32_t lockWaitMs_;
};

// Opens the record `name` for one read of its ids; false when it does not exist or
// cannot be locked.
bool readRecordIds(const std::string& name, RecordIds& ids,
                   uint32_t lockWaitMs = kRecordLockWaitMs);

// Opens the record `name` for one write of its message; false when it does not
// exist or cannot be locked.
bool writeRecordMessageOnce(const std::string& name, const std::string& text,
                            uint32_t lockWaitMs = kRecordLockWaitMs);

enum class RecordLookup { kNotRunning, kError, kFound };

// The message of task's record, looked up under its "Global\" name, else the plain
// one: kNotRunning when neither exists, kError when it cannot be opened or locked.
RecordLookup readRecordMessage(const std::string& task, std::string& message,
                               uint32_t lockWaitMs = kRecordLockWaitMs);

}  // namespace zt
