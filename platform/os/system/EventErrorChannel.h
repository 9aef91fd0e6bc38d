#pragma once

#include <string>

#include "platform/Export.h"

namespace zt::os {

// The channels by which a host hears what the libraries it loads write. They
// live here because both ends share this library once per process, and the
// libraries export only their own calls. Each says which end tells and which
// listens; a listener is called on the telling thread, null for none.

// The support library tells the host of every error it stores as a note of
// the current event (ztSupport/Annotations.cpp tells, host/TaskRunner.cpp
// listens): a host that notes an event's failure itself thereby leaves out a
// text the plug-in has noted for it already.
using EventErrorObserver = void (*)(const std::string& text);
ZT_PLATFORM_API void setEventErrorObserver(EventErrorObserver observer);
// The support library's side: tells the observer of such a note.
ZT_PLATFORM_API void tellEventErrorObserver(const std::string& text);

// Every text given to writeStandardError (platform/os/system/StandardError_posix.cpp
// tells, host/TaskRunner.cpp listens): the host tells by it which of the
// support library's error lines came while an event ran.
using StandardErrorObserver = void (*)(const std::string& text);
ZT_PLATFORM_API void setStandardErrorObserver(StandardErrorObserver observer);
// Before each line shown in place by writeStandardOutputInPlace
// (platform/os/system/StandardError_posix.cpp tells, host/TaskRunner.cpp listens): a
// host that holds lines back writes them then, so that its terminal keeps the
// order in which things happened.
using InPlaceObserver = void (*)();
ZT_PLATFORM_API void setInPlaceObserver(InPlaceObserver observer);

}  // namespace zt::os
