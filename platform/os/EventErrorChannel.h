#pragma once

#include <string>

#include "platform/Export.h"

namespace zt::os {

// The support library tells the host of every error it stores as a note of
// the current event (ztSupport/Annotations.cpp tells, host/TaskRunner.cpp
// listens): a host that notes an event's failure itself thereby leaves out a
// text the plug-in has noted for it already. It lives here because both ends
// share this library once per process, and the support library exports only
// its own calls. The listener is called on the noting thread.
using EventErrorObserver = void (*)(const std::string& text);
// Null for none.
ZT_PLATFORM_API void setEventErrorObserver(EventErrorObserver observer);
// The support library's side: tells the observer of such a note.
ZT_PLATFORM_API void tellEventErrorObserver(const std::string& text);

}  // namespace zt::os
