#pragma once

#include <string>

namespace zt {

// `templateText` resolved for the event on `path` below `monitoredDir`, as
// event "FILENEW" of the current run and event, with the extra names
// {taskname} = `taskName`, {runnumber} and {eventnumber}. Changed files
// resolve as new ones, as they always have.
std::string resolveForEvent(const std::string& templateText, const std::string& taskName,
                            const std::string& path, const std::string& monitoredDir);

}  // namespace zt
