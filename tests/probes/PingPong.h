#pragma once

#include <pthread.h>

#include <cstdint>

namespace zt::test {

// The shared block of the pthread floor benchmark: the caller sets turn 1 and signals
// toPeer, the peer answers with turn 2 on toCaller. Process-shared mutex and condvars.
struct PingPongBlock {
  pthread_mutex_t mutex;
  pthread_cond_t toPeer;
  pthread_cond_t toCaller;
  uint32_t turn;
  uint32_t stop;
};

}  // namespace zt::test
