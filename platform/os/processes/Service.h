#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Export.h"

namespace zt::os {

// The last-error codes of service control, numbered as on Windows.
inline constexpr uint32_t kErrorServiceDoesNotExist = 1060;
inline constexpr uint32_t kErrorServiceNotActive = 1062;
inline constexpr uint32_t kErrorFailedServiceControllerConnect = 1063;
inline constexpr uint32_t kErrorServiceExists = 1073;

// The system's services under the Linux service manager (systemd): a unit
// file per service, systemctl to install, start and stop it, and the notify
// protocol for a service to tell its state. Any thread.

// Whether the service manager started this process (its notify socket or
// invocation id is in the environment).
ZT_PLATFORM_API bool startedByServiceManager();

// Sends state lines ("READY=1", "STATUS=...", "STOPPING=1") to the service
// manager; nothing happens outside it.
ZT_PLATFORM_API void notifyServiceManager(const std::string& state);

// The folder of the unit files: /etc/systemd/system, or ZT_SYSTEMD_UNIT_DIR.
ZT_PLATFORM_API std::string serviceUnitDirectory();

// Writes the unit of `name` (Type=notify, started at boot, restarted on
// failure) running `program`, with the service's own `settings` lines
// ("Key=value") in its [Service] section. False with kErrorServiceExists
// when it is there already, or the error of the write.
ZT_PLATFORM_API bool installServiceUnit(const std::string& name, const std::string& description,
                                        const std::string& program,
                                        const std::vector<std::string>& settings = {});
// Removes the unit file; kErrorServiceDoesNotExist when there is none.
ZT_PLATFORM_API bool removeServiceUnit(const std::string& name);
ZT_PLATFORM_API bool serviceUnitExists(const std::string& name);

// Runs systemctl (found on PATH) with `args`; true when it exits 0. Its
// output goes to this process's; `error` gets a line on failure.
ZT_PLATFORM_API bool runServiceManager(const std::vector<std::string>& args, std::string& error);

}  // namespace zt::os
