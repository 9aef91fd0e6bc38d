#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/os/ipc/NamedObjects.h"

namespace zt {

// A named block of shared memory with its own mutex (the block's name + "MUTEX"), the
// only guard of its contents across processes and threads. Users lock with a time
// limit, read or write, and unlock. The block lives while any process holds it: the
// creator keeps its object open, openers close theirs after one access. One object is
// used by one thread at a time; the destructor closes it.
class CMemMapFile {
 public:
  CMemMapFile();
  virtual ~CMemMapFile();
  CMemMapFile(const CMemMapFile&) = delete;
  CMemMapFile& operator=(const CMemMapFile&) = delete;

  // Creates the block of `size` bytes under normalizeObjectName(name), or opens it when
  // it exists, and maps it all; the mutex is created or opened with `security`. On
  // failure everything made so far is closed again.
  bool Create(const std::string& name, uint32_t size, bool readOnly,
              const os::ObjectSecurity* security);
  // Opens an existing block and maps `size` bytes of it; the mutex gets the default
  // rights when it has to be created.
  bool Open(const std::string& name, uint32_t size, bool readOnly);
  // Whether a block of that name can be opened for reading.
  static bool Exists(const std::string& name);

  // The view once the mutex is held, or null: after `ms` (os::kInfinite for no limit),
  // at once when nothing is mapped, and when the previous owner ended while holding
  // the mutex (it is then released again, so that no process waits for ever).
  void* Lock(uint32_t ms);
  // Releases one Lock; false when this object holds none.
  bool Unlock();
  void Close();

  const std::string& name() const { return name_; }
  uint32_t size() const { return size_; }
  bool readOnly() const { return readOnly_; }
  bool locked() const { return lockDepth_ > 0; }

 private:
  bool attachMutex(const os::ObjectSecurity* security);

  std::unique_ptr<os::SharedMemory> mapping_;
  bool readOnly_ = true;
  void* view_ = nullptr;
  std::string name_;
  uint32_t lockDepth_ = 0;
  std::unique_ptr<os::Mutex> mutex_;
  uint32_t size_ = 0;
};

}  // namespace zt
