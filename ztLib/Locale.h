#pragma once

#include <cstdint>
#include <string>

#include "platform/os/system/Clock.h"

namespace zt {

// The user-interface locale: [ui] locale of "common.ini" in the configuration
// directory (a decimal locale id), else the localisation library's current
// language. Read once per process and module, then cached. Any thread.
uint32_t getUiLocaleId();

// Fills `out` with the runtime-library locale name of `lcid` ("de_DE.UTF-8"),
// "C.UTF-8" for an id the system does not know, and returns `out`.
char* getLocaleName(uint32_t lcid, char out[200]);

// Makes the user-interface locale the calling thread's locale and, once per
// process, the process-wide locale. Plug-ins do it first when they are loaded,
// the support library when it starts.
void setupLocale();

// The locale id of the calling thread (set by setupLocale).
uint32_t currentThreadLocaleId();

// `t` in local time as the process locale writes date and time ("%x %X"),
// the date alone ("%x") and the time alone ("%X").
std::string localeDateTimeText(os::Timestamp t);
std::string localeDateText(os::Timestamp t);
std::string localeTimeText(os::Timestamp t);

}  // namespace zt
