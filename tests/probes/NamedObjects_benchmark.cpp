// Costs of the named objects next to their floor, plain process-shared pthread objects:
// the set-to-wake latency of an event across two processes (one iteration is a round
// trip, two hops; one_way is half of it) and the lock/unlock cost of an uncontended
// shared block's mutex.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "platform/os/ipc/NamedObjects.h"
#include "tests/probes/PingPong.h"
#include "tests/probes/ProbeProcess.h"
#include "ztLib/MemMapFile.h"

namespace {

using namespace zt;

// one_way is seconds per hop: two hops per iteration, taken as a rate and inverted. For example,
// 1000 iterations in 0.02 s give 2000 hops / 0.02 s = 100000 per second, inverted to 10 µs.
void reportOneWay(benchmark::State& state) {
  state.counters["one_way"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 2,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Each iteration sets ping and blocks until pong is set, so the timed loop counts round trips
// through the peer process.
void BM_EventRoundTrip(benchmark::State& state) {
  const std::string ping = test::uniqueObjectName("ping");
  const std::string pong = test::uniqueObjectName("pong");
  const std::string stop = test::uniqueObjectName("stop");
  auto pingEvent = os::Event::create(ping, false, false, nullptr);
  auto pongEvent = os::Event::create(pong, false, false, nullptr);
  auto stopEvent = os::Event::create(stop, true, false, nullptr);
  // The peer is started only after the three events are created, so the names it is given already
  // exist.
  test::ProbeProcess peer({"pingpong", ping, pong, stop});
  // readLine returns "" on timeout or end of output, so a peer that never reports ready skips the
  // run; its destructor still ends the child.
  if (!pingEvent || !pongEvent || !stopEvent || peer.readLine() != "ready") {
    state.SkipWithError("peer not started");
    return;
  }
  for (auto _ : state) {
    pingEvent->set();
    pongEvent->wait(os::kInfinite);
  }
  // stop is set only after the timed loop, and the peer is reaped before the counter is added.
  stopEvent->set();
  peer.wait();
  reportOneWay(state);
}
// Real time is used because the caller spends most of each iteration blocked, and CPU time would
// not count that.
BENCHMARK(BM_EventRoundTrip)->UseRealTime();

void BM_PthreadCondRoundTrip(benchmark::State& state) {
  const std::string name = "/" + test::uniqueObjectName("cond");
  // O_EXCL with a unique name gives a fresh object; a name that already exists makes the run skip.
  int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0 || ftruncate(fd, sizeof(test::PingPongBlock)) != 0) {
    state.SkipWithError("shm_open failed");
    return;
  }
  void* p = mmap(nullptr, sizeof(test::PingPongBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // The mapping stays valid after its descriptor is closed.
  close(fd);
  auto* block = static_cast<test::PingPongBlock*>(p);
  pthread_mutexattr_t ma;
  pthread_mutexattr_init(&ma);
  // The process-shared attributes let the peer use the mutex and both condition variables through
  // its own mapping of the same object.
  pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
  pthread_mutex_init(&block->mutex, &ma);
  pthread_condattr_t ca;
  pthread_condattr_init(&ca);
  pthread_condattr_setpshared(&ca, PTHREAD_PROCESS_SHARED);
  pthread_cond_init(&block->toPeer, &ca);
  pthread_cond_init(&block->toCaller, &ca);
  {
    // The inner scope ends the peer, whose destructor finishes the child, before the block is
    // unmapped and unlinked.
    test::ProbeProcess peer({"cond-pong", name});
    if (peer.readLine() != "ready") {
      state.SkipWithError("peer not started");
    } else {
      for (auto _ : state) {
        pthread_mutex_lock(&block->mutex);
        block->turn = 1;
        pthread_cond_signal(&block->toPeer);
        while (block->turn != 2) pthread_cond_wait(&block->toCaller, &block->mutex);
        pthread_mutex_unlock(&block->mutex);
      }
      // stop is set under the mutex and broadcast on toPeer, so a peer waiting there wakes and
      // sees it.
      pthread_mutex_lock(&block->mutex);
      block->stop = 1;
      pthread_cond_broadcast(&block->toPeer);
      pthread_mutex_unlock(&block->mutex);
      peer.wait();
      reportOneWay(state);
    }
  }
  munmap(p, sizeof(test::PingPongBlock));
  shm_unlink(name.c_str());
}
BENCHMARK(BM_PthreadCondRoundTrip)->UseRealTime();

// Arg: the time limit of Lock (0 = none).
void BM_MemMapFileLockUnlock(benchmark::State& state) {
  CMemMapFile block;
  if (!block.Create(test::uniqueObjectName("block"), 280, false, nullptr)) {
    state.SkipWithError("Create failed");
    return;
  }
  // Arg 0 maps to kInfinite; any other Arg is the limit in milliseconds, for example 1000.
  const uint32_t ms = state.range(0) == 0 ? os::kInfinite : static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(block.Lock(ms));
    block.Unlock();
  }
}
BENCHMARK(BM_MemMapFileLockUnlock)->Arg(0)->Arg(1000);

// This is the floor for the lock test: an uncontended process-shared mutex in a shared-memory
// object, locked and unlocked by one thread.
void BM_PthreadMutexLockUnlock(benchmark::State& state) {
  const std::string name = "/" + test::uniqueObjectName("mutex");
  int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0 || ftruncate(fd, sizeof(pthread_mutex_t)) != 0) {
    state.SkipWithError("shm_open failed");
    return;
  }
  void* p = mmap(nullptr, sizeof(pthread_mutex_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  auto* mutex = static_cast<pthread_mutex_t*>(p);
  pthread_mutexattr_t ma;
  pthread_mutexattr_init(&ma);
  pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
  pthread_mutex_init(mutex, &ma);
  for (auto _ : state) {
    pthread_mutex_lock(mutex);
    pthread_mutex_unlock(mutex);
  }
  munmap(p, sizeof(pthread_mutex_t));
  shm_unlink(name.c_str());
}
BENCHMARK(BM_PthreadMutexLockUnlock);

}  // namespace
