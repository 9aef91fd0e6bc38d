// A peer process for the named-object tests and benchmarks. Each command is one
// argv; the probe answers in lines on standard output, and a command that holds an
// object keeps it until its standard input reaches its end (or the probe is killed).
// A leading "--as-uid=N" (root only) runs the command under that account, as a peer of
// another user would.

#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/os/ipc/NamedObjects.h"
#include "platform/os/system/LastError.h"
#include "tests/probes/PingPong.h"
#include "ztLib/MemMapFile.h"
#include "ztLib/NamedEvents.h"
#include "ztSupport/CurrentStateRecord.h"

namespace {

using namespace zt;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string withError(const char* word) {
  return std::string(word) + " " + std::to_string(os::lastError());
}

void holdUntilInputEnds() {
  char buf[64];
  while (read(0, buf, sizeof(buf)) > 0) {
  }
}

int eventCreate(const std::string& name, bool openExisting) {
  auto event = createNamedEvent(name, openExisting);
  say(event ? "handle" : withError("null"));
  holdUntilInputEnds();
  return 0;
}

int eventSet(const std::string& name) {
  auto event = os::Event::open(namedEventObjectName(name));
  if (!event) {
    say(withError("null"));
    return 1;
  }
  event->set();
  say("set");
  return 0;
}

int eventWait(const std::string& name, uint32_t ms) {
  auto event = createNamedEvent(name, true);
  if (!event) {
    say(withError("null"));
    return 1;
  }
  say("ready");
  say(event->wait(ms) == os::WaitStatus::kSignaled ? "signaled" : "timeout");
  return 0;
}

int osEventHold(const std::string& objectName, bool set) {
  auto event = os::Event::create(objectName, true, set, nullptr);
  say(event ? "handle" : withError("null"));
  holdUntilInputEnds();
  return 0;
}

// Makes an object of `kind` (event, mutex, block) with the default rights and holds
// it, the mutex locked.
int osHold(const std::string& kind, const std::string& objectName) {
  std::unique_ptr<os::Event> event;
  std::unique_ptr<os::Mutex> mutex;
  std::unique_ptr<os::SharedMemory> block;
  bool made = false;
  if (kind == "event") {
    made = (event = os::Event::create(objectName, true, false, nullptr)) != nullptr;
  } else if (kind == "mutex") {
    made = (mutex = os::Mutex::create(objectName, nullptr)) != nullptr &&
           mutex->lock(os::kInfinite) == os::WaitStatus::kSignaled;
  } else if (kind == "block") {
    made = (block = os::SharedMemory::create(objectName, 280, os::MapAccess::kReadWrite,
                                             nullptr)) != nullptr;
  }
  say(made ? "handle" : withError("null"));
  holdUntilInputEnds();
  return 0;
}

// Makes an object of `kind` that this account must have for itself, and holds
// it: an event set, a mutex not locked, a block that holds "owned".
int osHoldOwn(const std::string& kind, const std::string& objectName) {
  const os::ObjectSecurity own{os::kObjectModeOwnerGroup, false, true};
  std::unique_ptr<os::Event> event;
  std::unique_ptr<os::Mutex> mutex;
  std::unique_ptr<os::SharedMemory> block;
  bool made = false;
  if (kind == "event") {
    made = (event = os::Event::create(objectName, true, true, &own)) != nullptr;
  } else if (kind == "mutex") {
    made = (mutex = os::Mutex::create(objectName, &own)) != nullptr;
  } else if (kind == "block") {
    made = (block = os::SharedMemory::create(objectName, 280, os::MapAccess::kReadWrite, &own)) !=
           nullptr;
    if (made) std::strcpy(static_cast<char*>(block->data()), "owned");
  }
  say(made ? "handle" : withError("null"));
  holdUntilInputEnds();
  return 0;
}

// What the object of `kind` found by the name shows: "set" or "clear" (event),
// "free" or "busy" (mutex), "data" and its text (block).
int osLook(const std::string& kind, const std::string& objectName) {
  std::string seen;
  if (kind == "event") {
    if (auto event = os::Event::open(objectName)) {
      seen = event->wait(0) == os::WaitStatus::kSignaled ? "set" : "clear";
    }
  } else if (kind == "mutex") {
    if (auto mutex = os::Mutex::open(objectName)) {
      const bool free = mutex->lock(0) == os::WaitStatus::kSignaled;
      if (free) mutex->unlock();
      seen = free ? "free" : "busy";
    }
  } else if (auto block = os::SharedMemory::open(objectName, 280, os::MapAccess::kReadOnly)) {
    const char* data = static_cast<const char*>(block->data());
    seen = "data " + std::string(data, strnlen(data, 280));
  }
  say(seen.empty() ? withError("error") : seen);
  return seen.empty() ? 1 : 0;
}

// The message of the task's current-state record, as the tools of the
// installation look it up.
int recordMessage(const std::string& task) {
  std::string message;
  switch (readRecordMessage(task, message)) {
    case RecordLookup::kFound:
      say("message " + message);
      return 0;
    case RecordLookup::kNotRunning:
      say("not-running");
      return 1;
    case RecordLookup::kError:
      break;
  }
  say(withError("error"));
  return 1;
}

int osExists(const std::string& objectName) {
  say(os::namedObjectExists(objectName) ? "yes" : "no");
  return 0;
}

int osEventOpen(const std::string& objectName) {
  auto event = os::Event::open(objectName);
  say(event ? "ok" : withError("error"));
  return 0;
}

int blockCreate(const std::string& name, uint32_t size, const std::string& text) {
  CMemMapFile block;
  if (!block.Create(name, size, false, getNullDaclSecurityAttributes())) {
    say(withError("create-failed"));
    return 1;
  }
  char* view = static_cast<char*>(block.Lock(5000));
  if (!view) {
    say(withError("lock-failed"));
    return 1;
  }
  std::strncpy(view, text.c_str(), size - 1);
  block.Unlock();
  say("ready");
  holdUntilInputEnds();
  return 0;
}

int blockRead(const std::string& name, uint32_t size) {
  CMemMapFile block;
  if (!block.Open(name, size, true)) {
    say(withError("open-failed"));
    return 1;
  }
  const char* view = static_cast<const char*>(block.Lock(5000));
  if (!view) {
    say(withError("lock-failed"));
    return 1;
  }
  say("data " + std::string(view, strnlen(view, size)));
  block.Unlock();
  return 0;
}

int blockLock(const std::string& name, uint32_t size) {
  CMemMapFile block;
  if (!block.Create(name, size, false, getNullDaclSecurityAttributes())) {
    say(withError("create-failed"));
    return 1;
  }
  if (!block.Lock(5000)) {
    say(withError("lock-failed"));
    return 1;
  }
  say("locked");
  holdUntilInputEnds();
  block.Unlock();
  return 0;
}

// Benchmark peer: answers every ping with a pong until the stop event is set.
int pingPong(const std::string& ping, const std::string& pong, const std::string& stop) {
  auto pingEvent = os::Event::open(ping);
  auto pongEvent = os::Event::open(pong);
  auto stopEvent = os::Event::open(stop);
  if (!pingEvent || !pongEvent || !stopEvent) {
    say(withError("null"));
    return 1;
  }
  say("ready");
  for (;;) {
    auto r = os::waitForAny({pingEvent.get(), stopEvent.get()}, os::kInfinite);
    if (r.status != os::WaitStatus::kSignaled || r.index != 0) return 0;
    pongEvent->set();
  }
}

// Benchmark peer for the floor: the same exchange with a plain process-shared pthread
// mutex and condition variables.
int condPong(const std::string& shmName) {
  int fd = shm_open(shmName.c_str(), O_RDWR, 0);
  if (fd < 0) {
    say("null");
    return 1;
  }
  void* p =
      mmap(nullptr, sizeof(zt::test::PingPongBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (p == MAP_FAILED) {
    say("null");
    return 1;
  }
  auto* block = static_cast<zt::test::PingPongBlock*>(p);
  say("ready");
  pthread_mutex_lock(&block->mutex);
  for (;;) {
    while (block->turn != 1 && !block->stop) pthread_cond_wait(&block->toPeer, &block->mutex);
    if (block->stop) break;
    block->turn = 2;
    pthread_cond_signal(&block->toCaller);
  }
  pthread_mutex_unlock(&block->mutex);
  return 0;
}

}  // namespace

bool becomeUser(const std::string& option) {
  const gid_t id = static_cast<gid_t>(std::strtoul(option.c_str() + 9, nullptr, 10));
  return setgroups(0, nullptr) == 0 && setgid(id) == 0 && setuid(id) == 0;
}

int main(int argc, char** argv) {
  if (argc > 1 && std::strncmp(argv[1], "--as-uid=", 9) == 0) {
    if (!becomeUser(argv[1])) {
      say("setuid-failed");
      return 1;
    }
    --argc;
    ++argv;
  }
  const std::string cmd = argc > 1 ? argv[1] : "";
  auto arg = [&](int i) { return i < argc ? std::string(argv[i]) : std::string(); };
  auto num = [&](int i) {
    return static_cast<uint32_t>(std::strtoul(arg(i).c_str(), nullptr, 10));
  };
  if (cmd == "event-create") return eventCreate(arg(2), arg(3) == "1");
  if (cmd == "event-set") return eventSet(arg(2));
  if (cmd == "event-wait") return eventWait(arg(2), num(3));
  if (cmd == "event-exists") {
    say(namedEventExists(arg(2)) ? "yes" : "no");
    return 0;
  }
  if (cmd == "os-event-hold") return osEventHold(arg(2), arg(3) == "1");
  if (cmd == "os-event-open") return osEventOpen(arg(2));
  if (cmd == "os-hold") return osHold(arg(2), arg(3));
  if (cmd == "os-exists") return osExists(arg(2));
  if (cmd == "os-hold-own") return osHoldOwn(arg(2), arg(3));
  if (cmd == "os-look") return osLook(arg(2), arg(3));
  if (cmd == "record-message") return recordMessage(arg(2));
  if (cmd == "block-create") return blockCreate(arg(2), num(3), arg(4));
  if (cmd == "block-read") return blockRead(arg(2), num(3));
  if (cmd == "block-lock") return blockLock(arg(2), num(3));
  if (cmd == "pingpong") return pingPong(arg(2), arg(3), arg(4));
  if (cmd == "cond-pong") return condPong(arg(2));
  std::fprintf(stderr, "namedobject_probe: unknown command \"%s\"\n", cmd.c_str());
  return 2;
}
