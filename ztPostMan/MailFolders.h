#pragma once

#include <string>

#include "platform/os/FileOperations.h"

namespace zt {

// Removals and moves of the service's files in "Out", "Sent" and "Fail",
// reached by name below the folder that holds the mail folder `mailDir`
// ("System.Mail/"). Whoever may queue mail may write where those folders
// stand and turn one into a link of their own, which would lead the service's
// removals and moves into any folder of the system. Any thread.

// Removes the file (or link) `path`; false with the last error set.
bool removeMailFile(const std::string& mailDir, const std::string& path);
// Move options that keep both names below that folder.
os::MoveOptions mailFileMove(const std::string& mailDir, bool replaceExisting);

}  // namespace zt
