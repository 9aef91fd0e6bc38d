// Task files as the host reads them: the task's settings, its filters and
// shares, then the events it selects from a change in the watched tree.
#include <string>

#include "host/EventSelection.h"
#include "tests/fuzz/FuzzSupport.h"
#include "ztLib/TaskConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  const std::vector<std::string> in = zt::fuzz::splitInput(data, size, 2);
  const std::string path = zt::fuzz::writeScratch("task.config", in[0]);
  zt::CTaskConfig config;
  if (!config.Read(path)) return 0;
  (void)config.GetFileAgePollInterval();
  (void)config.GetTaskName(true);
  zt::host::EventSelection selection(config);
  const std::string file = in[1].empty() ? config.directoryToMonitor() + "/sub/a.txt" : in[1];
  for (size_t kind = 0; kind < kEventKindCount; ++kind) {
    (void)selection.wants(static_cast<EventKind>(kind), file, file + ".old");
  }
  (void)selection.watches(config.directoryToMonitor() + "/sub");
  return 0;
}
