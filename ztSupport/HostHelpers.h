#pragma once

#include <string>

namespace zt::os {
class Event;
}

namespace zt {

// The host's quit event and the current subtask name, kept for the parts of the
// library that wait on the one and put the other in front of event texts. Any
// thread.

// The event the host set with setGlobalQuitHandle, or null.
os::Event* globalQuitEvent();

// The name of the multi-plug-in runner's child at work ("" when none).
std::string currentSubtask();
// newEvent starts every event without one.
void clearCurrentSubtask();

}  // namespace zt
