#pragma once

#include <string>

#include "platform/os/files/FileOperations.h"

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
// Moves `from` into "Sent" or "Fail" as `target` or, when that name or its
// `companion` (the same name with that extension; "" for none) is taken, as
// "<title>-2.<extension>", "-3" and so on: a file filed there before is never
// replaced. `filedAs` is the path used; false with the last error set.
bool fileUnderFreeName(const std::string& mailDir, const std::string& from,
                       const std::string& target, const std::string& companion,
                       std::string& filedAs);

}  // namespace zt
