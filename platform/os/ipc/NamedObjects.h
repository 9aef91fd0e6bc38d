#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Export.h"
#include "platform/os/ipc/Wait.h"

namespace zt::os {

// Named events, mutexes and shared-memory blocks that several processes reach by name,
// with the lifetime of their Windows counterparts: an object exists while some process
// holds a handle to it. Names are the system's own (sharedMemoryName maps them), and
// all three kinds share one namespace. A process that ends, however it ends, leaves
// nothing that later counts as existing, owned or locked; the next creator starts the
// object afresh. Each object carries a layout version; a process built with another
// layout refuses it (kErrorInvalidData) instead of misreading it. Handles may be used
// from any thread of their process; all handles of one process to one object share one
// mapping of it.

inline constexpr uint32_t kObjectModeOwnerGroup = 0660;
inline constexpr uint32_t kObjectModeEveryone = 0666;

// The rights a new object gets: permission bits, applied whatever the umask; and
// whether an existing object of another account (neither this process's nor root's)
// may be joined. Refused by default (kErrorAccessDenied): another account could
// otherwise make a name first, read what is written into it, and hold its locks. A
// null pointer where one is taken means owner and group, and no other accounts.
// `replaceOtherAccounts`, for an object that its creator must have for itself (a
// task's current-state record): a creator that may remove the other account's name
// (root) puts an object of its own in its place, so that nobody can keep it from
// having one by taking the name first; openers then find the new object, while the
// other account keeps only the one it holds. Any other creator makes its object
// under a name of its own beside the taken one, which nobody can take first, and says
// so on standard error. Whoever finds a name missing or another account's joins a
// live object beside it that belongs to an account it may join, so the processes of
// the installation still meet under the one name.
struct ObjectSecurity {
  uint32_t mode = kObjectModeOwnerGroup;
  bool joinOtherAccounts = false;
  bool replaceOtherAccounts = false;
};

namespace detail {
class SharedObject;
}

// Whether an object of that name (of any kind) exists. Like an open-based test, an
// object that is there but may not be inspected (access denied) counts as existing;
// false comes with kErrorFileNotFound.
ZT_PLATFORM_API bool namedObjectExists(const std::string& name);

// An event, manual or auto reset. create opens an existing event instead (its reset
// kind and state stay) and then sets kErrorAlreadyExists; otherwise kErrorSuccess.
// Failure: null with the last error set (kErrorFileNotFound for open of a missing
// name, kErrorInvalidHandle when the name belongs to another kind of object).
// create with the empty name makes an unnamed event of this process alone.
class ZT_PLATFORM_API Event final : public Waitable {
 public:
  static std::unique_ptr<Event> create(const std::string& name, bool manualReset, bool initiallySet,
                                       const ObjectSecurity* security);
  static std::unique_ptr<Event> open(const std::string& name,
                                     const ObjectSecurity* security = nullptr);
  ~Event() override;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  bool set();
  bool reset();
  // kSignaled or kTimeout (timeout in ms, kInfinite for none); an auto-reset event is
  // reset by the wait that takes it.
  WaitStatus wait(uint32_t timeoutMs);

  uint32_t* wakeWord() override;
  uint32_t* waiterCount() override;
  bool tryTake() override;

 private:
  explicit Event(std::shared_ptr<detail::SharedObject> object);
  std::shared_ptr<detail::SharedObject> object_;
};

// A recursive mutex, owned by a thread. When its owner thread or process ends while
// holding it, the next lock returns kAbandoned: the caller then owns it and it is
// consistent again, but what it guarded may be half-written. The system's policy for
// that case: release it at once and treat the lock as failed.
class ZT_PLATFORM_API Mutex {
 public:
  // Creates the mutex, not owned, or opens an existing one (kErrorAlreadyExists).
  static std::unique_ptr<Mutex> create(const std::string& name, const ObjectSecurity* security);
  static std::unique_ptr<Mutex> open(const std::string& name,
                                     const ObjectSecurity* security = nullptr);
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // kSignaled or kAbandoned: owned (once more, when the thread owned it already).
  WaitStatus lock(uint32_t timeoutMs);
  // False (kErrorAccessDenied) when the calling thread does not own it.
  bool unlock();

 private:
  explicit Mutex(std::shared_ptr<detail::SharedObject> object);
  std::shared_ptr<detail::SharedObject> object_;
};

enum class MapAccess { kReadOnly, kReadWrite };

// A block of shared memory, zero-filled when created, mapped into this process for the
// life of the handle.
class ZT_PLATFORM_API SharedMemory {
 public:
  // Creates a block of `size` bytes (not 0) or opens an existing one of at least that
  // size (kErrorAlreadyExists); maps `size` bytes.
  static std::unique_ptr<SharedMemory> create(const std::string& name, size_t size,
                                              MapAccess access, const ObjectSecurity* security);
  // Opens an existing block and maps `size` bytes of it (0: all of it).
  static std::unique_ptr<SharedMemory> open(const std::string& name, size_t size, MapAccess access,
                                            const ObjectSecurity* security = nullptr);
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  void* data() const { return data_; }
  size_t size() const { return size_; }
  bool flush();

 private:
  SharedMemory(std::shared_ptr<detail::SharedObject> object, void* data, size_t size);
  std::shared_ptr<detail::SharedObject> object_;
  void* data_;
  size_t size_;
};

}  // namespace zt::os
