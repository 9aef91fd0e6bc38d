/*
 * Resolves a dynamic-name template for a file event on one path, always as event "FILENEW",
 * filling {taskname}, {runnumber} and {eventnumber} from the task name and the current run and
 * event counters.
 */
#include "plugins/frame/EventNames.h"

#include <cinttypes>

#include "ztLib/DynamicNameResolver.h"
#include "ztLib/Text.h"
#include "ztSupport/ztSupport.h"

namespace zt {

std::string resolveForEvent(const std::string& templateText, const std::string& taskName,
                            const std::string& path, const std::string& monitoredDir) {
  const int64_t run = getCurrentRun();
  const int64_t event = getCurrentEventNumber();
  CDynamicNameResolver resolver(
      false, templateText, {"{taskname}", "{runnumber}", "{eventnumber}"},
      {taskName, formatText("%" PRId64, run), formatText("%" PRId64, event)}, taskName, run, event,
      path, "", "FILENEW", false);
  return resolver.Resolve(path, monitoredDir);
}

}  // namespace zt
