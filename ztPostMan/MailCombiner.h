#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ztLib/support/ThreadBase.h"

namespace zt {

// Waits up to the given milliseconds for a stop request; true when one came.
using StopWait = std::function<bool(uint32_t ms)>;

// One combine pass over the ".ztmailcombine" files of `outDir`: merges
// messages of the same key and headers, and renames those that are full or
// due to ".ztmail" for the outbox pass. Runs on the combiner's thread.
void combinePass(const std::string& outDir, const StopWait& stopWait);

// The worker that runs the combine pass every `intervalSeconds` until the
// service's stop event or its own is set. Owned by the service's main thread.
class MailCombiner : public ThreadBase {
 public:
  MailCombiner(int intervalSeconds, const std::string& outDir, os::Event* serviceStop);
  ~MailCombiner() override;

 protected:
  void run() override;

 private:
  int intervalSeconds_;
  std::string outDir_;
  os::Event* serviceStop_;
};

// A StopWait over the service's stop event (may be null) and a worker's own.
StopWait stopWaitOn(os::Event* serviceStop, os::Event* ownStop);

}  // namespace zt
