#pragma once

#include <cstdint>
#include <string>

#include "ztLib/support/ThreadBase.h"

namespace zt {

// Deletes old ".ztmail" and ".log" files from a folder: age code 0, 1, 2, 3
// for 1, 3, 7, 31 days; any other code keeps everything.
void purgeFolder(const std::string& folder, int code);

// The worker that purges "Fail" and "Sent" (under `mailDir`) every
// `intervalMs`, first one interval after start, until the service's stop
// event or its own is set. Owned by the service's main thread.
class Purger : public ThreadBase {
 public:
  Purger(const std::string& mailDir, int failCode, int sentCode, os::Event* serviceStop,
         uint32_t intervalMs = 3600000);
  ~Purger() override;

 protected:
  void run() override;

 private:
  std::string mailDir_;
  int failCode_;
  int sentCode_;
  os::Event* serviceStop_;
  uint32_t intervalMs_;
};

}  // namespace zt
