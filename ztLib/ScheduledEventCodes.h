#pragma once

#include <string>

namespace zt {

// The event codes a task's host runs when a queued event falls due: the
// names FILENEW, FILECHNG, FILEDEL, FILEREN, DIRNEW, DIRDEL and DIRREN and
// their short forms FN, FC, FD, FR, DN, DD and DR, in any case.

// The full name of `code`; "" when the host cannot run it.
std::string scheduledEventName(const std::string& code);

// Whether the full name `name` is a rename, which needs the name before it.
bool isRenameEventName(const std::string& name);

// The codes for a message: "FILENEW, FILECHNG, ... (or FN, FC, ...)".
std::string scheduledEventCodesText();

}  // namespace zt
