#include "platform/os/ipc/NamedObjects.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "platform/os/files/UniqueFd.h"
#include "platform/os/ipc/MonotonicDeadline.h"
#include "platform/os/ipc/ObjectName.h"
#include "platform/os/processes/ModuleLifetime.h"
#include "platform/os/system/LastError.h"
#include "platform/os/system/StandardError.h"

// Lifetime. Every object is one file under /dev/shm. Each process that holds the object
// keeps an open file description with a read lock on byte 0 (the holder lock); record
// locks of an open file description go away when the process ends, however it ends.
// Attaching and detaching take a write lock on byte 1 (the gate) first, so they never
// overlap. Under the gate:
//  - attach: when a write lock on byte 0 can be had, nobody holds the object. A creator
//    then (re)initialises the file and turns that write lock into its read lock (one
//    atomic step for record locks); an opener removes the leftover file and reports
//    "not found". Otherwise the object is alive: take a read lock and check the layout.
//  - detach: when a write lock on byte 0 can be had, this was the last holder: unlink.
// A file that was unlinked between open and gate (link count 0) is opened again.
// The locks are taken on descriptors opened read-write even for read-only views, since
// a write lock needs one.
//
// Names beside a name. /dev/shm is open to every account, so another account can make
// a name first and keep it. A creator that must have its object (replaceOtherAccounts)
// and may not remove that name makes its object under the name followed by "+" and 16
// random hex digits, which nobody can take before it. Whoever finds a name missing or
// another account's looks for such names beside it and joins the first that belongs to
// an account it may join and is alive; another account's names beside are passed over
// like the name itself.

namespace zt::os {

namespace detail {

namespace {

constexpr uint32_t kMagic = 0x4F4E545A;  // "ZTNO"
// Raised whenever ObjectPage changes, so that processes of different layouts refuse
// each other's objects.
constexpr uint32_t kLayoutVersion = 2;
constexpr size_t kPageSize = 4096;
constexpr off_t kHolderByte = 0;
constexpr off_t kGateByte = 1;
constexpr int kMaxAttempts = 100;
// The gate is held only for the length of an attach or detach; any account that may
// open the file could keep it longer, so the wait for it has an end.
constexpr int kGateWaitMs = 10000;

}  // namespace

enum class Kind : uint32_t { kEvent = 1, kMutex = 2, kBlock = 3 };

// The first page of every object; a block's data follows it.
struct ObjectPage {
  uint32_t magic;
  uint32_t version;
  uint32_t kind;
  uint32_t reserved;
  uint64_t dataSize;
  // Events. wakeCount changes on every set and is the futex word.
  uint32_t signalled;
  uint32_t wakeCount;
  uint32_t manualReset;
  // Threads of any process inside a wait on the event.
  uint32_t waiters;
  // Mutexes.
  pthread_mutex_t mutex;
};
static_assert(sizeof(ObjectPage) <= kPageSize);

// One process's attachment to an object: the locked descriptor and the mapped first
// page. Shared by all handles of the process to that object; the last one to go detaches.
class SharedObject {
 public:
  SharedObject(std::string shmName, Kind kind, int fd, ObjectPage* page, uint64_t dataSize)
      : shmName_(std::move(shmName)), kind_(kind), fd_(fd), page_(page), dataSize_(dataSize) {}
  ~SharedObject();
  SharedObject(const SharedObject&) = delete;
  SharedObject& operator=(const SharedObject&) = delete;

  Kind kind() const { return kind_; }
  int fd() const { return fd_; }
  ObjectPage* page() const { return page_; }
  uint64_t dataSize() const { return dataSize_; }

  // Mutexes: which thread of this process owns it and how often (written only by the
  // owner thread while it owns the mutex).
  // pthread_self, not gettid: the latter is a system call on every lock and unlock.
  std::atomic<pthread_t> ownerThread{0};
  uint32_t ownerDepth = 0;

 private:
  std::string shmName_;
  Kind kind_;
  int fd_;
  ObjectPage* page_;
  uint64_t dataSize_;
};

namespace {

// Locks of an open file description (not of the process), so that two handles of one
// process are two holders, and a thread cannot drop another handle's lock.
bool setLock(int fd, short type, off_t byte, bool wait) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// The gate, waited for at most kGateWaitMs; false with errno set (ETIMEDOUT after the
// wait).
bool lockGate(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGateWaitMs);
  for (int pauseMs = 1;; pauseMs = std::min(pauseMs * 2, 20)) {
    if (setLock(fd, F_WRLCK, kGateByte, false)) return true;
    if (errno != EAGAIN && errno != EACCES) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      errno = ETIMEDOUT;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
}

uint32_t modeOf(const ObjectSecurity* security) {
  return (security ? security->mode : kObjectModeOwnerGroup) & 0777;
}

enum class Join { kYes, kOtherAccount, kFailed };

// An object made by another account (not root) is that account's: joining it would
// let it read what this process writes and hold the locks this process waits for.
Join mayJoin(int fd, bool joinOtherAccounts, uid_t* owner = nullptr) {
  struct stat st;
  if (fstat(fd, &st) != 0) return Join::kFailed;
  if (owner) *owner = st.st_uid;
  if (joinOtherAccounts || st.st_uid == ::geteuid() || st.st_uid == 0) return Join::kYes;
  errno = EACCES;
  return Join::kOtherAccount;
}

constexpr char kShmFolder[] = "/dev/shm";
constexpr char kBesideMark = '+';
constexpr size_t kBesideDigits = 16;

// Whether this process met a name beside another: only then does a creator look
// beside a missing name first, to join the mutex that goes with a block it found
// beside (the other account may have let the name go since).
std::atomic<bool> g_metBeside{false};

// The names beside `shm` that exist now, in the order the folder lists them.
std::vector<std::string> namesBeside(const std::string& shm) {
  std::vector<std::string> names;
  const std::string prefix = shm.substr(1) + kBesideMark;
  DIR* dir = ::opendir(kShmFolder);
  if (!dir) return names;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.size() != prefix.size() + kBesideDigits ||
        name.compare(0, prefix.size(), prefix) != 0) {
      continue;
    }
    if (name.find_first_not_of("0123456789abcdef", prefix.size()) == std::string::npos) {
      names.push_back("/" + name);
    }
  }
  ::closedir(dir);
  return names;
}

// A name beside `shm` that nobody could have made before: "" when the name
// would be too long.
std::string newNameBeside(const std::string& shm) {
  if (shm.size() - 1 + 1 + kBesideDigits > NAME_MAX) return "";
  std::random_device random;
  char digits[kBesideDigits + 1];
  std::snprintf(digits, sizeof digits, "%08x%08x", random(), random());
  return shm + kBesideMark + digits;
}

enum class Attach { kCreate, kOpen };

struct AttachRequest {
  Kind kind;
  Attach how;
  uint64_t dataSize;  // blocks, when created
  uint32_t mode;      // when created
  bool joinOtherAccounts;
  bool replaceOtherAccounts;  // when created
  std::function<void(ObjectPage*)> init;
};

AttachRequest makeRequest(Kind kind, Attach how, uint64_t dataSize, const ObjectSecurity* security,
                          std::function<void(ObjectPage*)> init = nullptr) {
  return AttachRequest{kind,
                       how,
                       dataSize,
                       modeOf(security),
                       security != nullptr && security->joinOtherAccounts,
                       security != nullptr && security->replaceOtherAccounts,
                       std::move(init)};
}

std::nullptr_t failWith(int err) {
  setLastErrorFromErrno(err);
  return nullptr;
}

std::nullptr_t failWithCode(uint32_t code) {
  setLastError(code);
  return nullptr;
}

ObjectPage* mapPage(int fd) {
  void* p = mmap(nullptr, kPageSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<ObjectPage*>(p);
}

// Under the gate with the holder write lock: nobody else sees the file now.
ObjectPage* initialise(int fd, const AttachRequest& req, bool createdFile) {
  // Truncating to 0 first zero-fills whatever a dead holder left behind.
  if (ftruncate(fd, 0) != 0) return nullptr;
  if (ftruncate(fd, static_cast<off_t>(kPageSize + req.dataSize)) != 0) return nullptr;
  // shm_open applies the umask; the rights must not depend on it. A leftover file of
  // another owner keeps its owner's rights.
  if (fchmod(fd, req.mode) != 0 && createdFile) return nullptr;
  ObjectPage* page = mapPage(fd);
  if (!page) return nullptr;
  page->version = kLayoutVersion;
  page->kind = static_cast<uint32_t>(req.kind);
  page->dataSize = req.dataSize;
  if (req.init) req.init(page);
  page->magic = kMagic;
  return page;
}

// Under the gate with a holder read lock on a live object.
ObjectPage* validate(int fd, const struct stat& st, Kind kind, uint64_t* dataSize) {
  if (static_cast<size_t>(st.st_size) < kPageSize) return failWithCode(kErrorInvalidData);
  ObjectPage* page = mapPage(fd);
  if (!page) return failWith(errno);
  uint32_t error = kErrorSuccess;
  if (page->magic != kMagic || page->version != kLayoutVersion ||
      static_cast<uint64_t>(st.st_size) < kPageSize + page->dataSize) {
    error = kErrorInvalidData;
  } else if (page->kind != static_cast<uint32_t>(kind)) {
    error = kErrorInvalidHandle;
  }
  if (error != kErrorSuccess) {
    munmap(page, kPageSize);
    return failWithCode(error);
  }
  *dataSize = page->dataSize;
  return page;
}

std::shared_ptr<SharedObject> attachBeside(const std::string& shm, const AttachRequest& req,
                                           bool* existed, uid_t otherAccount);
std::shared_ptr<SharedObject> joinBeside(const std::string& shm, const AttachRequest& req,
                                         bool* existed);

// `beside`: whether names beside `shm` are looked at when it is missing (to open)
// or another account's; false for a name beside another.
std::shared_ptr<SharedObject> attachFile(const std::string& shm, const AttachRequest& req,
                                         bool* existed, bool beside = true) {
  if (beside && req.how == Attach::kCreate && g_metBeside) {
    if (auto joined = joinBeside(shm, req, existed)) return joined;
  }
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    bool createdFile = false;
    UniqueFd fd;
    if (req.how == Attach::kCreate) {
      fd.reset(shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL, req.mode));
      if (fd.valid()) {
        createdFile = true;
        // At once, not only in initialise: another account's creator may win the gate
        // and initialise this file, and could not change its rights then.
        if (fchmod(fd.get(), req.mode) != 0) {
          const int err = errno;
          shm_unlink(shm.c_str());
          return failWith(err);
        }
      } else if (errno != EEXIST) {
        return failWith(errno);
      }
    }
    if (!fd.valid()) {
      // Never O_CREAT on a name that exists: with fs.protected_regular that open is
      // refused for another user's file in the sticky /dev/shm, whatever its mode.
      fd.reset(shm_open(shm.c_str(), O_RDWR, 0));
      if (!fd.valid()) {
        if (errno == ENOENT && req.how == Attach::kCreate) continue;
        // The other account that held the name may have let it go.
        if (errno == ENOENT && beside) {
          if (auto joined = joinBeside(shm, req, existed)) return joined;
          return failWithCode(kErrorFileNotFound);
        }
        // Another account's that may not even be opened.
        if (errno == EACCES && beside) {
          struct stat st;
          const std::string file = kShmFolder + shm;
          return attachBeside(shm, req, existed, ::stat(file.c_str(), &st) == 0 ? st.st_uid : 0);
        }
        return failWith(errno);
      }
      // Before the gate: the owner of the file could hold that for ever.
      uid_t owner = 0;
      const Join join = mayJoin(fd.get(), req.joinOtherAccounts, &owner);
      if (join == Join::kOtherAccount && req.how == Attach::kCreate && req.replaceOtherAccounts) {
        // Another account's name would keep the creator from ever having its
        // object (a task from starting): an account that may remove it from
        // the sticky shared folder (root) does, and makes its own, which is the
        // one every later opener finds. The other account keeps what it holds.
        fd.reset();
        if (shm_unlink(shm.c_str()) == 0 || errno == ENOENT) continue;
        if (errno != EPERM && errno != EACCES) return failWith(errno);
        // Any other account makes its own beside the name.
        if (beside) return attachBeside(shm, req, existed, owner);
        return failWith(EACCES);
      }
      if (join == Join::kOtherAccount && beside) return attachBeside(shm, req, existed, owner);
      if (join != Join::kYes) return failWith(errno);
    }
    if (!lockGate(fd.get())) return failWith(errno);
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return failWith(errno);
    if (st.st_nlink == 0) continue;

    ObjectPage* page = nullptr;
    uint64_t dataSize = 0;
    if (setLock(fd.get(), F_WRLCK, kHolderByte, false)) {
      if (req.how == Attach::kOpen) {
        // Left behind by holders that ended without closing: it no longer exists.
        shm_unlink(shm.c_str());
        return failWithCode(kErrorFileNotFound);
      }
      page = initialise(fd.get(), req, createdFile);
      if (!page) {
        int err = errno;
        shm_unlink(shm.c_str());
        return failWith(err);
      }
      dataSize = req.dataSize;
      setLock(fd.get(), F_RDLCK, kHolderByte, false);
      *existed = false;
    } else {
      if (errno != EAGAIN && errno != EACCES) return failWith(errno);
      // Holders only ever read-lock byte 0 outside the gate, which this process holds.
      if (!setLock(fd.get(), F_RDLCK, kHolderByte, false)) return failWith(errno);
      page = validate(fd.get(), st, req.kind, &dataSize);
      if (!page) return nullptr;
      *existed = true;
    }
    setLock(fd.get(), F_UNLCK, kGateByte, false);
    return std::make_shared<SharedObject>(shm, req.kind, fd.release(), page, dataSize);
  }
  return failWithCode(kErrorBusy);
}

std::shared_ptr<SharedObject> joinBeside(const std::string& shm, const AttachRequest& req,
                                         bool* existed) {
  AttachRequest open = req;
  open.how = Attach::kOpen;
  for (const std::string& name : namesBeside(shm)) {
    // Another account's, gone, or of another kind: not the one sought.
    if (auto joined = attachFile(name, open, existed, false)) {
      g_metBeside = true;
      *existed = true;
      return joined;
    }
  }
  return nullptr;
}

// `shm` is another account's (`otherAccount`): joins what stands beside it, or
// makes the creator's own there when it must have one.
std::shared_ptr<SharedObject> attachBeside(const std::string& shm, const AttachRequest& req,
                                           bool* existed, uid_t otherAccount) {
  if (auto joined = joinBeside(shm, req, existed)) return joined;
  if (req.how != Attach::kCreate || !req.replaceOtherAccounts) return failWith(EACCES);
  const std::string name = newNameBeside(shm);
  if (name.empty()) return failWith(EACCES);
  auto made = attachFile(name, req, existed, false);
  if (!made) return nullptr;
  g_metBeside = true;
  writeStandardError("The shared object name " + shm.substr(1) + " is taken by another account (" +
                     std::to_string(otherAccount) + "); this process keeps its object as " +
                     name.substr(1) + " beside it\n");
  return made;
}

// Never destroyed (nor made on the heap): handles may be closed by other static
// destructors at exit and at unload.
static_assert(std::is_trivially_destructible_v<std::mutex>);
constinit std::mutex g_registryMutex;
std::mutex& registryMutex() { return g_registryMutex; }

// The objects this process is attached to, by shared-memory name. Kept while the
// process ends, as other static destructors may still open objects then; freed
// when the library is unloaded, once no code that could use it is left.
std::unordered_map<std::string, std::weak_ptr<SharedObject>>& registry() {
  static const ModuleLifetime<std::unordered_map<std::string, std::weak_ptr<SharedObject>>> r;
  return *r;
}

// The empty name at create: an object of this process alone, as an unnamed
// object is on Windows. Nobody can open it by name, so it is never registered.
std::shared_ptr<SharedObject> createUnnamed(const AttachRequest& req) {
  UniqueFd fd(memfd_create("zt-unnamed-object", MFD_CLOEXEC));
  if (!fd.valid()) return failWith(errno);
  ObjectPage* page = initialise(fd.get(), req, true);
  if (!page) return failWith(errno);
  return std::make_shared<SharedObject>(std::string(), req.kind, fd.release(), page, req.dataSize);
}

std::shared_ptr<SharedObject> attach(const std::string& name, const AttachRequest& req,
                                     bool* existed) {
  if (name.empty() && req.how == Attach::kCreate) {
    *existed = false;
    return createUnnamed(req);
  }
  const std::string shm = sharedMemoryName(name);
  if (shm.empty()) return failWithCode(kErrorInvalidName);
  std::lock_guard<std::mutex> guard(registryMutex());
  auto& objects = registry();
  auto it = objects.find(shm);
  if (it != objects.end()) {
    if (auto live = it->second.lock()) {
      if (live->kind() != req.kind) return failWithCode(kErrorInvalidHandle);
      *existed = true;
      return live;
    }
  }
  auto object = attachFile(shm, req, existed);
  if (!object) return nullptr;
  std::erase_if(objects, [](const auto& entry) { return entry.second.expired(); });
  objects[shm] = object;
  return object;
}

std::vector<std::shared_ptr<SharedObject>>& keptForever() {
  static auto* kept = new std::vector<std::shared_ptr<SharedObject>>;
  return *kept;
}

}  // namespace

SharedObject::~SharedObject() {
  munmap(page_, kPageSize);
  if (shmName_.empty()) {
    ::close(fd_);
    return;
  }
  struct stat st;
  // Without the gate the file stays; the next attach finds it unheld and starts afresh.
  if (lockGate(fd_) && setLock(fd_, F_WRLCK, kHolderByte, false) && fstat(fd_, &st) == 0 &&
      st.st_nlink > 0) {
    shm_unlink(shmName_.c_str());
  }
  ::close(fd_);
}

}  // namespace detail

using detail::Attach;
using detail::AttachRequest;
using detail::Kind;
using detail::ObjectPage;
using detail::SharedObject;

bool namedObjectExists(const std::string& name) {
  const std::string shm = sharedMemoryName(name);
  if (shm.empty()) {
    setLastError(kErrorInvalidName);
    return false;
  }
  {
    std::lock_guard<std::mutex> guard(detail::registryMutex());
    auto it = detail::registry().find(shm);
    if (it != detail::registry().end() && !it->second.expired()) {
      setLastError(kErrorSuccess);
      return true;
    }
  }
  for (int attempt = 0; attempt < detail::kMaxAttempts; ++attempt) {
    UniqueFd fd(shm_open(shm.c_str(), O_RDWR, 0));
    if (!fd.valid()) {
      // Like an open-based test: only "not found" means absent; a file that may not be
      // opened (another account, narrower rights) belongs to some live or stale object.
      const int err = errno;
      setLastErrorFromErrno(err);
      return err != ENOENT;
    }
    struct stat st;
    if (!detail::lockGate(fd.get()) || fstat(fd.get(), &st) != 0) {
      setLastErrorFromErrno(errno);
      return true;
    }
    // Unlinked by its last holder meanwhile; a new object may stand under the name now.
    if (st.st_nlink == 0) continue;
    if (detail::setLock(fd.get(), F_WRLCK, detail::kHolderByte, false)) {
      // Left behind by holders that ended without closing.
      shm_unlink(shm.c_str());
      setLastError(kErrorFileNotFound);
      return false;
    }
    setLastError(kErrorSuccess);
    return true;
  }
  setLastError(kErrorBusy);
  return true;
}

// ---------------------------------------------------------------------------
// Events

Event::Event(std::shared_ptr<SharedObject> object) : object_(std::move(object)) {}
Event::~Event() = default;

std::unique_ptr<Event> Event::create(const std::string& name, bool manualReset, bool initiallySet,
                                     const ObjectSecurity* security) {
  AttachRequest req =
      detail::makeRequest(Kind::kEvent, Attach::kCreate, 0, security, [&](ObjectPage* page) {
        page->manualReset = manualReset ? 1 : 0;
        page->signalled = initiallySet ? 1 : 0;
      });
  bool existed = false;
  auto object = detail::attach(name, req, &existed);
  if (!object) return nullptr;
  setLastError(existed ? kErrorAlreadyExists : kErrorSuccess);
  return std::unique_ptr<Event>(new Event(std::move(object)));
}

std::unique_ptr<Event> Event::open(const std::string& name, const ObjectSecurity* security) {
  AttachRequest req = detail::makeRequest(Kind::kEvent, Attach::kOpen, 0, security);
  bool existed = false;
  auto object = detail::attach(name, req, &existed);
  if (!object) return nullptr;
  setLastError(kErrorSuccess);
  return std::unique_ptr<Event>(new Event(std::move(object)));
}

bool Event::set() {
  ObjectPage* page = object_->page();
  std::atomic_ref<uint32_t>(page->signalled).store(1);
  changeAndWake(&page->wakeCount, &page->waiters);
  return true;
}

bool Event::reset() {
  std::atomic_ref<uint32_t>(object_->page()->signalled).store(0);
  return true;
}

WaitStatus Event::wait(uint32_t timeoutMs) { return waitForAny({this}, timeoutMs).status; }

uint32_t* Event::wakeWord() { return &object_->page()->wakeCount; }

uint32_t* Event::waiterCount() { return &object_->page()->waiters; }

bool Event::tryTake() {
  ObjectPage* page = object_->page();
  std::atomic_ref<uint32_t> signalled(page->signalled);
  if (page->manualReset) return signalled.load() == 1;
  uint32_t expected = 1;
  return signalled.compare_exchange_strong(expected, 0);
}

// ---------------------------------------------------------------------------
// Mutexes

namespace {

void initMutex(ObjectPage* page) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&page->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

}  // namespace

Mutex::Mutex(std::shared_ptr<SharedObject> object) : object_(std::move(object)) {}

Mutex::~Mutex() {
  // The thread's robust list points into this process's mapping while it owns the
  // mutex; unmapping it then would leave the kernel and the C library walking freed
  // memory. So the last handle releases what its own thread still owns, and when
  // another thread owns it the mapping is kept until the process ends.
  if (object_.use_count() != 1 || object_->ownerDepth == 0) return;
  if (object_->ownerThread.load() == pthread_self()) {
    while (object_->ownerDepth > 0 && unlock()) {
    }
  } else {
    std::lock_guard<std::mutex> guard(detail::registryMutex());
    detail::keptForever().push_back(object_);
  }
}

std::unique_ptr<Mutex> Mutex::create(const std::string& name, const ObjectSecurity* security) {
  AttachRequest req = detail::makeRequest(Kind::kMutex, Attach::kCreate, 0, security, initMutex);
  bool existed = false;
  auto object = detail::attach(name, req, &existed);
  if (!object) return nullptr;
  setLastError(existed ? kErrorAlreadyExists : kErrorSuccess);
  return std::unique_ptr<Mutex>(new Mutex(std::move(object)));
}

std::unique_ptr<Mutex> Mutex::open(const std::string& name, const ObjectSecurity* security) {
  AttachRequest req = detail::makeRequest(Kind::kMutex, Attach::kOpen, 0, security);
  bool existed = false;
  auto object = detail::attach(name, req, &existed);
  if (!object) return nullptr;
  setLastError(kErrorSuccess);
  return std::unique_ptr<Mutex>(new Mutex(std::move(object)));
}

WaitStatus Mutex::lock(uint32_t timeoutMs) {
  pthread_mutex_t* m = &object_->page()->mutex;
  int rc;
  if (timeoutMs == kInfinite) {
    rc = pthread_mutex_lock(m);
  } else if (timeoutMs == 0) {
    rc = pthread_mutex_trylock(m);
  } else {
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer does not see clocklock and would take the unlock
    // for one without a lock; timedlock it sees (and the wall clock will do
    // in a test build).
    // Nor does it count an abandoned mutex taken by timedlock as locked, as
    // it does one taken by trylock: a dead owner is found by trylock first.
    rc = pthread_mutex_trylock(m);
    if (rc == EBUSY) {
      const timespec deadline = deadlineOn(CLOCK_REALTIME, timeoutMs);
      rc = pthread_mutex_timedlock(m, &deadline);
    }
#else
    const timespec deadline = monotonicDeadline(timeoutMs);
    rc = pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &deadline);
#endif
  }
  WaitStatus status;
  switch (rc) {
    case 0:
      status = WaitStatus::kSignaled;
      break;
    case EOWNERDEAD:
      // Made consistent at once: a mutex released without it becomes unusable for
      // every process.
      pthread_mutex_consistent(m);
      status = WaitStatus::kAbandoned;
      break;
    case EBUSY:
    case ETIMEDOUT:
      setLastError(kErrorWaitTimeout);
      return WaitStatus::kTimeout;
    default:
      setLastErrorFromErrno(rc);
      return WaitStatus::kFailed;
  }
  const pthread_t self = pthread_self();
  // After a dead owner the ownership is new (count 1), even where a recycled thread
  // id matches the stale bookkeeping.
  if (status == WaitStatus::kSignaled && object_->ownerThread.load() == self) {
    ++object_->ownerDepth;
  } else {
    object_->ownerThread.store(self);
    object_->ownerDepth = 1;
  }
  setLastError(kErrorSuccess);
  return status;
}

bool Mutex::unlock() {
  if (object_->ownerThread.load() != pthread_self() || object_->ownerDepth == 0) {
    setLastErrorFromErrno(EPERM);
    return false;
  }
  // The bookkeeping is done while still owning: once released, another thread may lock.
  if (--object_->ownerDepth == 0) object_->ownerThread.store(0);
  int rc = pthread_mutex_unlock(&object_->page()->mutex);
  if (rc != 0) {
    setLastErrorFromErrno(rc);
    return false;
  }
  setLastError(kErrorSuccess);
  return true;
}

// ---------------------------------------------------------------------------
// Shared-memory blocks

namespace {

void* mapData(const SharedObject& object, size_t size, MapAccess access) {
  const int prot = access == MapAccess::kReadOnly ? PROT_READ : PROT_READ | PROT_WRITE;
  void* p =
      mmap(nullptr, size, prot, MAP_SHARED, object.fd(), static_cast<off_t>(detail::kPageSize));
  if (p == MAP_FAILED) {
    setLastErrorFromErrno(errno);
    return nullptr;
  }
  return p;
}

}  // namespace

SharedMemory::SharedMemory(std::shared_ptr<SharedObject> object, void* data, size_t size)
    : object_(std::move(object)), data_(data), size_(size) {}

SharedMemory::~SharedMemory() { munmap(data_, size_); }

std::unique_ptr<SharedMemory> SharedMemory::create(const std::string& name, size_t size,
                                                   MapAccess access,
                                                   const ObjectSecurity* security) {
  if (size == 0) return detail::failWithCode(kErrorInvalidParameter);
  AttachRequest req = detail::makeRequest(Kind::kBlock, Attach::kCreate, size, security);
  bool existed = false;
  auto object = detail::attach(name, req, &existed);
  if (!object) return nullptr;
  // A block made smaller by its first creator would be written past its end.
  if (object->dataSize() < size) return detail::failWithCode(kErrorInvalidParameter);
  void* data = mapData(*object, size, access);
  if (!data) return nullptr;
  setLastError(existed ? kErrorAlreadyExists : kErrorSuccess);
  return std::unique_ptr<SharedMemory>(new SharedMemory(std::move(object), data, size));
}

std::unique_ptr<SharedMemory> SharedMemory::open(const std::string& name, size_t size,
                                                 MapAccess access, const ObjectSecurity* security) {
  AttachRequest req = detail::makeRequest(Kind::kBlock, Attach::kOpen, 0, security);
  bool existed = false;
  auto object = detail::attach(name, req, &existed);
  if (!object) return nullptr;
  if (size == 0) size = object->dataSize();
  if (size == 0 || object->dataSize() < size) return detail::failWithCode(kErrorInvalidParameter);
  void* data = mapData(*object, size, access);
  if (!data) return nullptr;
  setLastError(kErrorSuccess);
  return std::unique_ptr<SharedMemory>(new SharedMemory(std::move(object), data, size));
}

bool SharedMemory::flush() {
  if (msync(data_, size_, MS_SYNC) != 0) {
    setLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

}  // namespace zt::os
