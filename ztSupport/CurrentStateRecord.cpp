#include "ztSupport/CurrentStateRecord.h"

#include <cstring>

#include "platform/os/ipc/Wait.h"
#include "platform/os/system/LastError.h"
#include "platform/os/system/StandardError.h"
#include "ztLib/MemMapFile.h"
#include "ztLib/NamedEvents.h"
#include "ztLib/Text.h"

namespace zt {

namespace {

constexpr size_t kRunOffset = 0;
constexpr size_t kEventOffset = 8;
constexpr size_t kOrdinalOffset = 16;
constexpr size_t kMessageOffset = 24;
static_assert(kMessageOffset + kRecordMessageSize == kRecordSize, "record layout");

void storeInt64(void* view, size_t offset, int64_t value) {
  auto* p = static_cast<unsigned char*>(view) + offset;
  const uint64_t v = static_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

int64_t loadInt64(const void* view, size_t offset) {
  const auto* p = static_cast<const unsigned char*>(view) + offset;
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return static_cast<int64_t>(v);
}

// The record's mutex, waited for with a limit: any process that may open the
// record could keep it. A wait that ends so is said on standard error.
void* lockRecord(CMemMapFile& file, uint32_t waitMs) {
  void* view = file.Lock(waitMs);
  if (!view && os::lastError() == os::kErrorWaitTimeout) {
    os::writeStandardError(
        formatText("The current-state record %s stayed locked by another process for %u ms; it was "
                   "left alone\n",
                   file.name().c_str(), static_cast<unsigned>(waitMs)));
  }
  return view;
}

// A lock that fails because the previous holder died leaves the mutex released
// and consistent; the caller overwrites what it guards, so one more try is safe.
void* lockForWrite(CMemMapFile& file, uint32_t waitMs) {
  void* view = lockRecord(file, waitMs);
  if (view || os::lastError() == os::kErrorWaitTimeout) return view;
  return lockRecord(file, waitMs);
}

}  // namespace

std::string recordName(const std::string& task, bool global) {
  return std::string(global ? "Global\\" : "") + "ostrzt4_" + task + "_current";
}

void storeRecordIds(void* view, const RecordIds& ids) {
  storeInt64(view, kRunOffset, ids.run);
  storeInt64(view, kEventOffset, ids.event);
  storeInt64(view, kOrdinalOffset, ids.ordinal);
}

RecordIds loadRecordIds(const void* view) {
  RecordIds ids;
  ids.run = loadInt64(view, kRunOffset);
  ids.event = loadInt64(view, kEventOffset);
  ids.ordinal = loadInt64(view, kOrdinalOffset);
  return ids;
}

void storeRecordMessage(void* view, const std::string& text) {
  copyToBuffer(text, static_cast<char*>(view) + kMessageOffset, kRecordMessageSize);
}

std::string loadRecordMessage(const void* view) {
  // Another process wrote the field: never read past it, terminated or not.
  const char* p = static_cast<const char*>(view) + kMessageOffset;
  return std::string(p, strnlen(p, kRecordMessageSize - 1));
}

OwnedRecord::OwnedRecord(uint32_t lockWaitMs) : lockWaitMs_(lockWaitMs) {}
OwnedRecord::~OwnedRecord() = default;

bool OwnedRecord::create(const std::string& task, bool& global) {
  close();
  auto file = std::make_unique<CMemMapFile>();
  // The record is the task's own: a block or mutex that another account made
  // under its name first would keep the task from starting, so root replaces
  // them and any other account keeps its own beside them; the host's tools
  // then find the task's record by its name.
  os::ObjectSecurity security = *getNullDaclSecurityAttributes();
  security.replaceOtherAccounts = true;
  global = true;
  if (!file->Create(recordName(task, true), kRecordSize, false, &security)) {
    global = false;
    if (!file->Create(recordName(task, false), kRecordSize, false, &security)) return false;
  }
  file_ = std::move(file);
  return true;
}

bool OwnedRecord::isOpen() const { return file_ != nullptr; }

bool OwnedRecord::write(const RecordIds& ids, const std::string* message) {
  if (!file_) return false;
  void* view = lockForWrite(*file_, lockWaitMs_);
  if (!view) return false;
  storeRecordIds(view, ids);
  if (message) storeRecordMessage(view, *message);
  file_->Unlock();
  return true;
}

bool OwnedRecord::write(const std::string& message) {
  if (!file_) return false;
  void* view = lockForWrite(*file_, lockWaitMs_);
  if (!view) return false;
  storeRecordMessage(view, message);
  file_->Unlock();
  return true;
}

void OwnedRecord::close() { file_.reset(); }

bool readRecordIds(const std::string& name, RecordIds& ids, uint32_t lockWaitMs) {
  CMemMapFile file;
  if (!file.Open(name, kRecordSize, true)) return false;
  const void* view = lockRecord(file, lockWaitMs);
  if (!view) return false;
  ids = loadRecordIds(view);
  file.Unlock();
  return true;
}

bool writeRecordMessageOnce(const std::string& name, const std::string& text, uint32_t lockWaitMs) {
  CMemMapFile file;
  if (!file.Open(name, kRecordSize, false)) return false;
  void* view = lockForWrite(file, lockWaitMs);
  if (!view) return false;
  storeRecordMessage(view, text);
  file.Unlock();
  return true;
}

RecordLookup readRecordMessage(const std::string& task, std::string& message, uint32_t lockWaitMs) {
  std::string name = recordName(task, true);
  if (!CMemMapFile::Exists(name)) {
    name = recordName(task, false);
    if (!CMemMapFile::Exists(name)) return RecordLookup::kNotRunning;
  }
  CMemMapFile file;
  if (!file.Open(name, kRecordSize, true)) return RecordLookup::kError;
  const void* view = lockRecord(file, lockWaitMs);
  if (!view) return RecordLookup::kError;
  message = loadRecordMessage(view);
  file.Unlock();
  return RecordLookup::kFound;
}

}  // namespace zt
