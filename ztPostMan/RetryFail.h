#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ztLib/support/ThreadBase.h"

namespace zt {

// Moves failed messages from "Fail" back to "Out" (under `mailDir`) with one
// more "_" in front, at most three times; ".log" files there are deleted.
void retryPass(const std::string& mailDir);

// The worker that retries failed mail every `intervalMs` (autoretry 1) or
// whenever the outbox pass signals it. With retryfail 0 it ends at once.
// Owned by the service's main thread; signal() from that thread.
class RetryFail : public ThreadBase {
 public:
  RetryFail(const std::string& mailDir, bool enabled, bool hourly, uint32_t intervalMs = 3600000);
  ~RetryFail() override;

  // Asks for a retry pass.
  void signal();

 protected:
  void run() override;

 private:
  std::string mailDir_;
  bool enabled_;
  bool hourly_;
  uint32_t intervalMs_;
  std::unique_ptr<os::Event> retryEvent_;
};

}  // namespace zt
