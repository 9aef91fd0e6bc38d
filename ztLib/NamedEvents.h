#pragma once

#include <memory>
#include <string>

#include "platform/os/ipc/NamedObjects.h"

namespace zt {

// The rules every named kernel object of the system follows (namespace, naming,
// rights), and the named manual-reset events built on them. Any thread.

// The rights every named event, mutex and block of the system is created with, built
// once per process: owner and group, or everyone when "common.ini" (configuration
// directory) [namedobjects] everyone is non-zero, which peers under other accounts need.
// Only then are objects that another account (not root) made joined; otherwise they
// are refused with kErrorAccessDenied.
const os::ObjectSecurity* getNullDaclSecurityAttributes();
// The same rights read anew from the settings (not cached).
os::ObjectSecurity readObjectSecurity();

// Whether objects may be created in the global namespace; asked once per process. Linux
// has one namespace per machine, so this holds wherever named objects work at all.
bool isGlobalNamespaceUsable();

// "Global\" (when usable) + "ostrZentor4Evt_" + the name in lower case.
std::string namedEventObjectName(const std::string& name);

// A manual-reset event, initially clear, under namedEventObjectName(name). With
// openExisting false an event that exists already counts as not created: null with
// kErrorAlreadyExists. Null on failure, with the last error set. `security`
// null means getNullDaclSecurityAttributes().
std::unique_ptr<os::Event> createNamedEvent(const std::string& name, bool openExisting,
                                            const os::ObjectSecurity* security = nullptr);

// Whether the event exists; one that exists but may not be opened counts as existing.
bool namedEventExists(const std::string& name);

// Every "\" becomes "_", except the one of a leading "Global\".
std::string normalizeObjectName(const std::string& name);

}  // namespace zt
