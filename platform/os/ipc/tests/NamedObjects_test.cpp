/*
 * Tests for named events, mutexes and shared-memory blocks, checked through their public calls,
 * through the files that back them under /dev/shm, and through probe processes that act as other
 * processes or, when run as root, as other accounts. They cover reset rules, one namespace for
 * every kind with "Global\" folded away, lifetime tied to open handles, file modes, joining or
 * replacing objects another account made, waitForAny order and lost wakes, recursive thread-owned
 * mutexes and abandonment, block sizes, stale objects and layout checks. backingFile and
 * fileExists let a test look at the backing file without going through the objects.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "platform/os/ipc/NamedObjects.h"
#include "platform/os/ipc/ObjectName.h"
#include "platform/os/system/LastError.h"
#include "tests/probes/ProbeProcess.h"
#include "tests/support/TestSupport.h"

namespace zt::os {
namespace {

using test::ProbeProcess;
using test::uniqueObjectName;

// sharedMemoryName returns "/zt4." plus the name (and the ZT_OBJECT_NAMESPACE prefix when set), so
// appending it to "/dev/shm" gives the very file the objects use. An empty name or "Global\" alone
// maps to "", which would give "/dev/shm" itself.
std::string backingFile(const std::string& name) { return "/dev/shm" + sharedMemoryName(name); }

// Any stat failure counts as absent, not only a missing file.
bool fileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Each row lists the five wait(0) results for one kind and start state. For example, an auto-reset
// event created set returns kSignaled once, and that wait clears it, so the second wait times out.
// A manual-reset event stays signalled until reset. The final set-then-reset must leave every kind
// clear.
TEST(NamedObjects, EventsResetAsTheirKindSays) {
  static const struct {
    bool manualReset;
    bool initiallySet;
    // wait(0) results: first, second, after set(), again, after reset()
    WaitStatus results[5];
  } kCases[] = {
      {true,
       false,
       {WaitStatus::kTimeout, WaitStatus::kTimeout, WaitStatus::kSignaled, WaitStatus::kSignaled,
        WaitStatus::kTimeout}},
      {true,
       true,
       {WaitStatus::kSignaled, WaitStatus::kSignaled, WaitStatus::kSignaled, WaitStatus::kSignaled,
        WaitStatus::kTimeout}},
      {false,
       false,
       {WaitStatus::kTimeout, WaitStatus::kTimeout, WaitStatus::kSignaled, WaitStatus::kTimeout,
        WaitStatus::kTimeout}},
      {false,
       true,
       {WaitStatus::kSignaled, WaitStatus::kTimeout, WaitStatus::kSignaled, WaitStatus::kTimeout,
        WaitStatus::kTimeout}},
  };
  for (const auto& c : kCases) {
    // Every row runs twice, named and with an empty name, so unnamed events must keep exactly the
    // same reset rules.
    for (const bool named : {true, false}) {
      const std::string row = std::string(c.manualReset ? "manual" : "auto") +
                              (c.initiallySet ? " set" : " clear") + (named ? "" : " unnamed");
      auto event = Event::create(named ? uniqueObjectName("reset") : std::string(), c.manualReset,
                                 c.initiallySet, nullptr);
      ASSERT_TRUE(event) << row;
      EXPECT_EQ(event->wait(0), c.results[0]) << row;
      EXPECT_EQ(event->wait(0), c.results[1]) << row;
      event->set();
      EXPECT_EQ(event->wait(0), c.results[2]) << row;
      EXPECT_EQ(event->wait(0), c.results[3]) << row;
      event->set();
      event->reset();
      EXPECT_EQ(event->wait(0), c.results[4]) << row;
    }
  }
}

// An empty name gives each create a private event, so setting one leaves the other clear. Opening
// by an empty name is refused with kErrorInvalidName.
TEST(NamedObjects, UnnamedEventsAreDistinctAndCannotBeOpened) {
  auto first = Event::create("", true, false, nullptr);
  auto second = Event::create("", true, false, nullptr);
  ASSERT_TRUE(first && second);
  first->set();
  EXPECT_EQ(first->wait(0), WaitStatus::kSignaled);
  EXPECT_EQ(second->wait(0), WaitStatus::kTimeout);
  EXPECT_FALSE(Event::open(""));
  EXPECT_EQ(lastError(), kErrorInvalidName);
}

TEST(NamedObjects, CreateOpenAndKindsShareOneNamespace) {
  const std::string name = uniqueObjectName("ns");
  auto first = Event::create(name, true, false, nullptr);
  ASSERT_TRUE(first);
  EXPECT_EQ(lastError(), kErrorSuccess);
  // sharedMemoryName drops a leading "Global\", so this create finds the first event, reports
  // kErrorAlreadyExists, and ignores the auto-reset it asks for.
  auto second = Event::create("Global\\" + name, false, false, nullptr);
  ASSERT_TRUE(second);
  EXPECT_EQ(lastError(), kErrorAlreadyExists);
  second->set();
  // The existing event keeps its manual reset.
  EXPECT_EQ(first->wait(0), WaitStatus::kSignaled);
  EXPECT_EQ(first->wait(0), WaitStatus::kSignaled);
  auto opened = Event::open(name);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->wait(0), WaitStatus::kSignaled);

  // A name taken by an event fails, with kErrorInvalidHandle, to be opened or created as any other
  // kind. A missing name fails with kErrorFileNotFound, and "Global\" alone, which maps to an
  // empty name, fails with kErrorInvalidName.
  static const struct {
    const char* what;
    bool (*attempt)(const std::string&);
    uint32_t error;
  } kCases[] = {
      {"open missing event", [](const std::string& n) { return Event::open(n + "x") != nullptr; },
       kErrorFileNotFound},
      {"open event as mutex", [](const std::string& n) { return Mutex::open(n) != nullptr; },
       kErrorInvalidHandle},
      {"create mutex on event",
       [](const std::string& n) { return Mutex::create(n, nullptr) != nullptr; },
       kErrorInvalidHandle},
      {"open event as block",
       [](const std::string& n) {
         return SharedMemory::open(n, 0, MapAccess::kReadOnly) != nullptr;
       },
       kErrorInvalidHandle},
      {"empty name", [](const std::string&) { return Event::open("Global\\") != nullptr; },
       kErrorInvalidName},
  };
  for (const auto& c : kCases) {
    EXPECT_FALSE(c.attempt(name)) << c.what;
    EXPECT_EQ(lastError(), c.error) << c.what;
  }
}

// The object, and its backing file, outlive the first handle and vanish only with the last one.
// After that namedObjectExists returns false and sets kErrorFileNotFound.
TEST(NamedObjects, ObjectLivesAsLongAsAHandle) {
  const std::string name = uniqueObjectName("life");
  auto event = Event::create(name, true, false, nullptr);
  auto again = Event::open(name);
  ASSERT_TRUE(event && again);
  EXPECT_TRUE(namedObjectExists(name));
  EXPECT_TRUE(fileExists(backingFile(name)));
  event.reset();
  EXPECT_TRUE(namedObjectExists(name));
  again.reset();
  EXPECT_FALSE(namedObjectExists(name));
  EXPECT_EQ(lastError(), kErrorFileNotFound);
  EXPECT_FALSE(fileExists(backingFile(name)));
}

TEST(NamedObjects, RightsDoNotDependOnTheUmask) {
  static const ObjectSecurity kOwnerGroup{kObjectModeOwnerGroup};
  static const ObjectSecurity kEveryone{kObjectModeEveryone};
  static const struct {
    const char* what;
    const ObjectSecurity* security;
    mode_t expected;
  } kCases[] = {
      {"default", nullptr, 0660},
      {"owner and group", &kOwnerGroup, 0660},
      {"everyone", &kEveryone, 0666},
  };
  // With umask 077 an ordinary create would strip the group and other bits. Modes of 0660 and 0666
  // on the files show that the objects set their rights regardless of the umask. The saved umask
  // is put back after the loop.
  const mode_t saved = umask(077);
  for (const auto& c : kCases) {
    const std::string name = uniqueObjectName("mode");
    auto event = Event::create(name, true, false, c.security);
    auto block = SharedMemory::create(name + "b", 16, MapAccess::kReadWrite, c.security);
    auto mutex = Mutex::create(name + "m", c.security);
    ASSERT_TRUE(event && block && mutex) << c.what;
    for (const std::string& n : {name, name + "b", name + "m"}) {
      struct stat st;
      ASSERT_EQ(stat(backingFile(n).c_str(), &st), 0) << c.what;
      EXPECT_EQ(st.st_mode & 0777, c.expected) << c.what << " " << n;
    }
  }
  umask(saved);
}

// Owner and group by default; everyone only when asked for. The peer runs under
// another account, which only root can arrange.
TEST(NamedObjects, AnotherAccountGetsOnlyTheGivenRights) {
  // The test is skipped unless the process runs as root, which alone can start a probe under
  // another uid.
  ZT_SKIP_UNLESS_ROOT("to run a peer under another account");
  static const ObjectSecurity kEveryone{kObjectModeEveryone};
  static const struct {
    const char* what;
    const ObjectSecurity* security;
    const char* open;
  } kCases[] = {
      {"owner and group", nullptr, "error 5"},
      {"everyone", &kEveryone, "ok"},
  };
  const std::string nobody = "--as-uid=65534";
  for (const auto& c : kCases) {
    const std::string name = uniqueObjectName("rights");
    auto event = Event::create(name, true, false, c.security);
    ASSERT_TRUE(event) << c.what;
    // The probe, running under the other uid, prints "ok" or the error it got when opening. Only
    // kObjectModeEveryone lets it open the event.
    EXPECT_EQ(test::runProbe({nobody, "os-event-open", name}), c.open) << c.what;
    // What may not be opened still exists.
    EXPECT_EQ(test::runProbe({nobody, "os-exists", name}), "yes") << c.what;
    event.reset();
    EXPECT_EQ(test::runProbe({nobody, "os-exists", name}), "no") << c.what;
  }
}

// An object that another account made first is that account's: joining it would
// let that account read what this process writes and hold the locks it waits for.
// Refused (access denied) unless the caller allows other accounts; a creator that
// may remove the name (root) puts an object of its own in its place instead, so
// that no account can keep it from having one.
TEST(NamedObjects, ObjectsOfAnotherAccountAreJoinedOnlyWhenAllowed) {
  ZT_SKIP_UNLESS_ROOT("to run a peer under another account");
  // kJoin sets the second field of ObjectSecurity, which, as the test shows, lets create and open
  // accept an object another account made.
  static const ObjectSecurity kJoin{kObjectModeOwnerGroup, true};
  static const struct {
    const char* kind;
    std::function<bool(const std::string&, const ObjectSecurity*)> create;
    std::function<bool(const std::string&, const ObjectSecurity*)> open;
  } kCases[] = {
      {"event",
       [](const std::string& n, const ObjectSecurity* s) {
         return Event::create(n, true, false, s) != nullptr;
       },
       [](const std::string& n, const ObjectSecurity* s) { return Event::open(n, s) != nullptr; }},
      {"mutex",
       [](const std::string& n, const ObjectSecurity* s) { return Mutex::create(n, s) != nullptr; },
       [](const std::string& n, const ObjectSecurity* s) { return Mutex::open(n, s) != nullptr; }},
      {"block",
       [](const std::string& n, const ObjectSecurity* s) {
         return SharedMemory::create(n, 280, MapAccess::kReadWrite, s) != nullptr;
       },
       [](const std::string& n, const ObjectSecurity* s) {
         return SharedMemory::open(n, 280, MapAccess::kReadOnly, s) != nullptr;
       }},
  };
  for (const auto& c : kCases) {
    const std::string name = uniqueObjectName(std::string("squat") + c.kind);
    // readLine blocks until the probe, under uid 65534, says it holds the object, so the name is
    // already taken before this process tries it.
    ProbeProcess squatter({"--as-uid=65534", "os-hold", c.kind, name});
    ASSERT_EQ(squatter.readLine(), "handle") << c.kind;
    // Without kJoin both create and open are refused with kErrorAccessDenied, while the object
    // still exists.
    EXPECT_FALSE(c.create(name, nullptr)) << c.kind;
    EXPECT_EQ(lastError(), kErrorAccessDenied) << c.kind;
    EXPECT_FALSE(c.open(name, nullptr)) << c.kind;
    EXPECT_EQ(lastError(), kErrorAccessDenied) << c.kind;
    EXPECT_TRUE(namedObjectExists(name)) << c.kind;
    EXPECT_TRUE(c.open(name, &kJoin)) << c.kind;
    EXPECT_TRUE(c.create(name, &kJoin)) << c.kind;
  }
}

// An object its creator must have for itself: root puts its own in place of
// what another account made under the name, and every opener then finds it.
TEST(NamedObjects, RootReplacesAnObjectThatAnotherAccountMadeUnderItsName) {
  ZT_SKIP_UNLESS_ROOT("to run a peer under another account");
  // kReplace sets the third field, asking a creator that may remove the name to put its own object
  // there.
  static const ObjectSecurity kReplace{kObjectModeOwnerGroup, false, true};
  for (const char* kind : {"event", "mutex", "block"}) {
    const std::string name = uniqueObjectName(std::string("replace") + kind);
    ProbeProcess squatter({"--as-uid=65534", "os-hold", kind, name});
    ASSERT_EQ(squatter.readLine(), "handle") << kind;
    struct stat st;
    // Before the replace, the backing file belongs to uid 65534. Afterwards it belongs to uid 0,
    // and lastError is kErrorSuccess rather than kErrorAlreadyExists, so the object was made anew.
    ASSERT_EQ(stat(backingFile(name).c_str(), &st), 0) << kind;
    ASSERT_EQ(st.st_uid, 65534u) << kind;
    std::unique_ptr<Event> event;
    std::unique_ptr<Mutex> mutex;
    std::unique_ptr<SharedMemory> block;
    const std::string k = kind;
    if (k == "event") event = Event::create(name, true, false, &kReplace);
    if (k == "mutex") mutex = Mutex::create(name, &kReplace);
    if (k == "block") block = SharedMemory::create(name, 280, MapAccess::kReadWrite, &kReplace);
    ASSERT_TRUE(event || mutex || block) << kind << " " << lastError();
    EXPECT_EQ(lastError(), kErrorSuccess) << kind << ": made anew, not joined";
    ASSERT_EQ(stat(backingFile(name).c_str(), &st), 0) << kind;
    EXPECT_EQ(st.st_uid, 0u) << kind;
    // What opens it by name now is this process's object.
    if (event) {
      auto opened = Event::open(name);
      ASSERT_TRUE(opened) << kind;
      event->set();
      EXPECT_EQ(opened->wait(0), WaitStatus::kSignaled);
    }
    if (mutex) {
      // lock(0) succeeds even though the squatter holds its mutex, which shows that this name now
      // leads to a different object.
      ASSERT_EQ(mutex->lock(0), WaitStatus::kSignaled) << "the squatter holds only its own";
      mutex->unlock();
    }
    if (block) {
      // A byte written through the new block is read back through a fresh open by name, so the
      // open finds the replacement.
      static_cast<char*>(block->data())[0] = 'x';
      auto opened = SharedMemory::open(name, 280, MapAccess::kReadOnly);
      ASSERT_TRUE(opened) << kind;
      EXPECT_EQ(static_cast<const char*>(opened->data())[0], 'x');
    }
  }
}

// Any other account that must have its object keeps one beside a name another
// account took first, which nobody can take before it; the processes of its
// account find it by the name, also once the other account let the name go,
// while the other account still sees only its own.
TEST(NamedObjects, AnObjectOfAnotherAccountLeavesItsCreatorOneBesideIt) {
  // The squatter holds the name under uid 65534. The owner, under uid 4242, asks for an object of
  // its own with os-hold-own. Each side's os-look then reports a different state: set against
  // clear, free against busy, or data with and without the owner's text.
  ZT_SKIP_UNLESS_ROOT("to run peers under two other accounts");
  const std::string squatterAccount = "--as-uid=65534";
  const std::string ownerAccount = "--as-uid=4242";
  static const struct {
    const char* kind;
    const char* ownersView;     // what the owner's object shows
    const char* squattersView;  // and what the squatter's shows
  } kCases[] = {
      {"event", "set", "clear"},
      {"mutex", "free", "busy"},
      {"block", "data owned", "data "},
  };
  for (const auto& c : kCases) {
    const std::string name = uniqueObjectName(std::string("beside") + c.kind);
    auto squatter = std::make_unique<ProbeProcess>(
        std::vector<std::string>{squatterAccount, "os-hold", c.kind, name});
    ASSERT_EQ(squatter->readLine(), "handle") << c.kind;
    ProbeProcess owner({ownerAccount, "os-hold-own", c.kind, name});
    ASSERT_EQ(owner.readLine(), "handle") << c.kind;
    struct stat st;
    ASSERT_EQ(stat(backingFile(name).c_str(), &st), 0) << c.kind;
    // The backing file still belongs to the squatter, so the owner's object lives somewhere other
    // than this file.
    EXPECT_EQ(st.st_uid, 65534u) << c.kind << ": the taken name is left alone";
    EXPECT_EQ(test::runProbe({ownerAccount, "os-look", c.kind, name}), c.ownersView) << c.kind;
    EXPECT_EQ(test::runProbe({squatterAccount, "os-look", c.kind, name}), c.squattersView)
        << c.kind;
    // Destroying the squatter's ProbeProcess lets the name go. The owner's processes must still
    // find the same object afterwards.
    squatter.reset();
    EXPECT_EQ(test::runProbe({ownerAccount, "os-look", c.kind, name}), c.ownersView) << c.kind;
    // Nothing is left once the owner lets go.
    owner.closeInput();
    EXPECT_EQ(owner.wait(), 0);
    EXPECT_EQ(test::runProbe({ownerAccount, "os-look", c.kind, name}), "error 2") << c.kind;
  }
}

TEST(NamedObjects, WaitForAnyTakesTheFirstSignalledObject) {
  auto a = Event::create(uniqueObjectName("a"), false, false, nullptr);
  auto b = Event::create(uniqueObjectName("b"), true, false, nullptr);
  auto c = Event::create(uniqueObjectName("c"), false, false, nullptr);
  ASSERT_TRUE(a && b && c);

  // With nothing set, a 20 ms wait returns kTimeout and sets kErrorWaitTimeout.
  auto r = waitForAny({a.get(), b.get(), c.get()}, 20);
  EXPECT_EQ(r.status, WaitStatus::kTimeout);
  EXPECT_EQ(lastError(), kErrorWaitTimeout);

  c->set();
  b->set();
  // c was set before b, yet index 1 (b) wins, because the winner is the first signalled object in
  // list order, not the first one set.
  r = waitForAny({a.get(), b.get(), c.get()}, 0);
  EXPECT_EQ(r.status, WaitStatus::kSignaled);
  EXPECT_EQ(r.index, 1u);
  // b is manual-reset, so it must be reset before c can win. The wait that returns c takes its
  // auto-reset signal, so c->wait(0) then times out.
  b->reset();
  // The auto-reset event is taken by the wait that returns it.
  r = waitForAny({a.get(), b.get(), c.get()}, 0);
  EXPECT_EQ(r.status, WaitStatus::kSignaled);
  EXPECT_EQ(r.index, 2u);
  EXPECT_EQ(c->wait(0), WaitStatus::kTimeout);

  // A sleeping waiter wakes when any of its objects is set: set once the
  // waiter has counted itself in.
  std::thread setter([&] {
    // The setter waits until a's waiter count is above zero, which WaiterRegistration makes true
    // only for a wait with a non-zero time-out. The set then reaches a thread that is asleep or
    // about to sleep.
    EXPECT_TRUE(
        test::eventually([&] { return std::atomic_ref<uint32_t>(*a->waiterCount()).load() > 0; }));
    a->set();
  });
  r = waitForAny({b.get(), c.get(), a.get()}, kInfinite);
  setter.join();
  EXPECT_EQ(r.status, WaitStatus::kSignaled);
  // The list here is b, c, a, so index 2 is a.
  EXPECT_EQ(r.index, 2u);

  // An empty span fails the count check before any object is touched.
  EXPECT_EQ(waitForAny(std::span<Waitable* const>(), 0).status, WaitStatus::kFailed);
  EXPECT_EQ(lastError(), kErrorInvalidParameter);
}

// A set skips the wake when no one waits; a waiter that is just going to
// sleep must still never miss one. Two threads hand a token back and forth,
// once sleeping on one event and once on two; a lost wake ends in the time-out.
TEST(NamedObjects, NoWakeIsLostBetweenTwoThreads) {
  auto ping = Event::create(uniqueObjectName("ping"), false, false, nullptr);
  auto pong = Event::create(uniqueObjectName("pong"), false, false, nullptr);
  // idle is manual-reset and never set. It only makes the two-object path sleep in futex_waitv
  // rather than FUTEX_WAIT.
  auto idle = Event::create(uniqueObjectName("idle"), true, false, nullptr);
  ASSERT_TRUE(ping && pong && idle);
  constexpr int kRounds = 20000;
  constexpr uint32_t kTimeoutMs = 10000;
  // The one-object pass uses the event's own wait, and the other uses waitForAny on two events.
  // Any wait that ends without kSignaled counts as lost, so a missed wake shows up after the 10 s
  // time-out, not as a hang.
  for (const bool many : {false, true}) {
    int lost = 0;
    std::thread other([&] {
      for (int i = 0; i < kRounds; ++i) {
        const WaitStatus w =
            many ? waitForAny({idle.get(), ping.get()}, kTimeoutMs).status : ping->wait(kTimeoutMs);
        if (w != WaitStatus::kSignaled) ++lost;
        pong->set();
      }
    });
    for (int i = 0; i < kRounds; ++i) {
      ping->set();
      if (pong->wait(kTimeoutMs) != WaitStatus::kSignaled) ++lost;
    }
    other.join();
    EXPECT_EQ(lost, 0) << (many ? "two objects" : "one object");
  }
}

// mutex and other are two handles on one object. Both locks in this thread succeed, so ownership
// goes by thread, not by handle, and needs two unlocks. A third unlock fails again, just as the
// first one did before any lock.
TEST(NamedObjects, MutexIsRecursiveAndOwnedByAThread) {
  const std::string name = uniqueObjectName("mutex");
  auto mutex = Mutex::create(name, nullptr);
  auto other = Mutex::open(name);
  ASSERT_TRUE(mutex && other);
  EXPECT_FALSE(mutex->unlock());
  EXPECT_EQ(lastError(), kErrorAccessDenied);
  EXPECT_EQ(mutex->lock(0), WaitStatus::kSignaled);
  EXPECT_EQ(other->lock(kInfinite), WaitStatus::kSignaled);
  std::thread([&] {
    // The other thread cannot take the held mutex within 20 ms, and it cannot unlock a mutex it
    // does not own.
    EXPECT_EQ(mutex->lock(20), WaitStatus::kTimeout);
    EXPECT_FALSE(mutex->unlock());
  }).join();
  EXPECT_TRUE(mutex->unlock());
  EXPECT_TRUE(other->unlock());
  EXPECT_FALSE(mutex->unlock());
  std::thread([&] {
    EXPECT_EQ(mutex->lock(1000), WaitStatus::kSignaled);
    EXPECT_TRUE(mutex->unlock());
  }).join();
}

TEST(NamedObjects, MutexOfAnEndedThreadIsAbandonedOnce) {
  auto mutex = Mutex::create(uniqueObjectName("abandon"), nullptr);
  ASSERT_TRUE(mutex);
  // The thread ends while holding the mutex. The next lock gets kAbandoned once and then owns the
  // mutex, so a plain kSignaled follows after its unlock.
  std::thread([&] { EXPECT_EQ(mutex->lock(0), WaitStatus::kSignaled); }).join();
  EXPECT_EQ(mutex->lock(1000), WaitStatus::kAbandoned);
  EXPECT_TRUE(mutex->unlock());
  EXPECT_EQ(mutex->lock(0), WaitStatus::kSignaled);
  EXPECT_TRUE(mutex->unlock());
}

TEST(NamedObjects, BlocksAreZeroFilledAndSized) {
  const std::string name = uniqueObjectName("block");
  auto block = SharedMemory::create(name, 5000, MapAccess::kReadWrite, nullptr);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->size(), 5000u);
  const char* bytes = static_cast<const char*>(block->data());
  EXPECT_EQ(std::count(bytes, bytes + 5000, 0), 5000);
  // The copy includes the terminating zero, so later views can compare "abc" as a C string.
  std::memcpy(block->data(), "abc", 4);

  static const struct {
    const char* what;
    bool create;
    size_t size;
    size_t mapped;  // 0: refused with kErrorInvalidParameter
  } kCases[] = {
      {"create existing, smaller", true, 100, 100},
      {"create existing, larger", true, 6000, 0},
      {"open all", false, 0, 5000},
      {"open part", false, 10, 10},
      {"open beyond", false, 5001, 0},
  };
  // Creating an existing block with a smaller size maps just that many bytes of the existing data.
  // Open with size 0 maps the whole 5000 bytes. Any size above 5000 is refused with
  // kErrorInvalidParameter.
  for (const auto& c : kCases) {
    auto view = c.create ? SharedMemory::create(name, c.size, MapAccess::kReadOnly, nullptr)
                         : SharedMemory::open(name, c.size, MapAccess::kReadOnly);
    if (c.mapped == 0) {
      EXPECT_FALSE(view) << c.what;
      EXPECT_EQ(lastError(), kErrorInvalidParameter) << c.what;
      continue;
    }
    ASSERT_TRUE(view) << c.what;
    EXPECT_EQ(view->size(), c.mapped) << c.what;
    EXPECT_STREQ(static_cast<const char*>(view->data()), "abc") << c.what;
  }
  // A block of size 0 cannot be created.
  EXPECT_FALSE(SharedMemory::create(uniqueObjectName("empty"), 0, MapAccess::kReadWrite, nullptr));
}

TEST(NamedObjects, ObjectOfAKilledHolderIsGoneAndStartsAfresh) {
  const std::string name = uniqueObjectName("stale");
  // readLine waits until the probe reports it holds the event.
  ProbeProcess holder({"os-event-hold", name, "1"});
  ASSERT_EQ(holder.readLine(), "handle");
  EXPECT_TRUE(namedObjectExists(name));
  // Killing the holder leaves the file under /dev/shm, but with no process holding the object,
  // open reports kErrorFileNotFound as if it were gone.
  holder.kill();
  // The backing file is still there, but nobody holds it.
  EXPECT_TRUE(fileExists(backingFile(name)));
  EXPECT_FALSE(Event::open(name));
  EXPECT_EQ(lastError(), kErrorFileNotFound);

  ProbeProcess again({"os-event-hold", name, "1"});
  ASSERT_EQ(again.readLine(), "handle");
  again.kill();
  // The next creator gets a new event, not the set one that was left behind.
  auto event = Event::create(name, true, false, nullptr);
  ASSERT_TRUE(event);
  EXPECT_EQ(lastError(), kErrorSuccess);
  EXPECT_EQ(event->wait(0), WaitStatus::kTimeout);
}

TEST(NamedObjects, ProcessesOfAnotherLayoutRefuseTheObject) {
  static const struct {
    const char* what;
    off_t offset;  // magic at 0, layout version at 4
  } kCases[] = {{"layout version", 4}, {"magic", 0}};
  for (const auto& c : kCases) {
    const std::string name = uniqueObjectName("layout");
    auto event = Event::create(name, true, false, nullptr);
    ASSERT_TRUE(event) << c.what;
    ASSERT_EQ(test::runProbe({"os-event-open", name}), "ok") << c.what;
    // 0xFFFF is written straight into the backing file, either over the layout version at offset 4
    // or over the magic at offset 0. A probe that opened the event before must now be refused.
    int fd = ::open(backingFile(name).c_str(), O_RDWR);
    ASSERT_GE(fd, 0) << c.what;
    const uint32_t other = 0xFFFF;
    ASSERT_EQ(pwrite(fd, &other, sizeof(other), c.offset), 4) << c.what;
    close(fd);
    EXPECT_EQ(test::runProbe({"os-event-open", name}), "error 13") << c.what;
  }
}

}  // namespace
}  // namespace zt::os
