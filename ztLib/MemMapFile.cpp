#include "ztLib/MemMapFile.h"

#include "platform/os/system/LastError.h"
#include "ztLib/NamedEvents.h"

namespace zt {

CMemMapFile::CMemMapFile() = default;

CMemMapFile::~CMemMapFile() { Close(); }

bool CMemMapFile::attachMutex(const os::ObjectSecurity* security) {
  mutex_ = os::Mutex::create(name_ + "MUTEX", security);
  return mutex_ != nullptr;
}

bool CMemMapFile::Create(const std::string& name, uint32_t size, bool readOnly,
                         const os::ObjectSecurity* security) {
  Close();
  const std::string normalized = normalizeObjectName(name);
  const auto access = readOnly ? os::MapAccess::kReadOnly : os::MapAccess::kReadWrite;
  mapping_ = os::SharedMemory::create(normalized, size, access, security);
  if (!mapping_) return false;
  const uint32_t error = os::lastError();
  name_ = normalized;
  if (!attachMutex(security)) {
    Close();
    return false;
  }
  readOnly_ = readOnly;
  view_ = mapping_->data();
  size_ = size;
  // Callers may ask whether the block was there already.
  os::setLastError(error);
  return true;
}

namespace {

// Openers make objects with the default rights, but join other accounts' objects
// only as the settings allow.
os::ObjectSecurity openerSecurity() {
  return os::ObjectSecurity{os::kObjectModeOwnerGroup,
                            getNullDaclSecurityAttributes()->joinOtherAccounts};
}

}  // namespace

bool CMemMapFile::Open(const std::string& name, uint32_t size, bool readOnly) {
  Close();
  const std::string normalized = normalizeObjectName(name);
  const auto access = readOnly ? os::MapAccess::kReadOnly : os::MapAccess::kReadWrite;
  const os::ObjectSecurity security = openerSecurity();
  mapping_ = os::SharedMemory::open(normalized, size, access, &security);
  if (!mapping_) return false;
  name_ = normalized;
  if (!attachMutex(&security)) {
    Close();
    return false;
  }
  readOnly_ = readOnly;
  view_ = mapping_->data();
  size_ = static_cast<uint32_t>(mapping_->size());
  os::setLastError(os::kErrorSuccess);
  return true;
}

bool CMemMapFile::Exists(const std::string& name) {
  const os::ObjectSecurity security = openerSecurity();
  return os::SharedMemory::open(normalizeObjectName(name), 0, os::MapAccess::kReadOnly,
                                &security) != nullptr;
}

void* CMemMapFile::Lock(uint32_t ms) {
  if (!view_ || !mutex_) {
    os::setLastError(os::kErrorInvalidHandle);
    return nullptr;
  }
  switch (mutex_->lock(ms)) {
    case os::WaitStatus::kSignaled:
      ++lockDepth_;
      return view_;
    case os::WaitStatus::kAbandoned:
      // The block may be half-written, so the lock still fails; but the mutex, which
      // this thread now owns, is released, or every other process would wait for ever.
      mutex_->unlock();
      os::setLastError(os::kErrorInvalidData);
      return nullptr;
    default:
      return nullptr;
  }
}

bool CMemMapFile::Unlock() {
  // A count, not a flag: a second Lock of the same thread nests, and a flag would leave
  // the mutex owned after the first Unlock.
  if (lockDepth_ == 0 || !mutex_) return false;
  if (!mutex_->unlock()) return false;
  --lockDepth_;
  return true;
}

void CMemMapFile::Close() {
  while (lockDepth_ > 0 && Unlock()) {
  }
  lockDepth_ = 0;
  if (mapping_ && !readOnly_) mapping_->flush();
  mapping_.reset();
  view_ = nullptr;
  mutex_.reset();
  readOnly_ = true;
  name_.clear();
  size_ = 0;
}

}  // namespace zt
