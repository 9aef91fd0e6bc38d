#pragma once

#include <string>

namespace zt {

// The process's last-message log: one log, its settings as the files stand
// now. The notes of runs and events and the runs' own start and end go to it.

// Adds a text to the process's last-message log when "lastmessage.ini"
// (configuration directory) [lastmessage] enabled is 1 (looked at every time). The
// first text starts the log for the task open then.
void logLastMessage(const std::string& text);

}  // namespace zt
