#pragma once

#include <cstdint>
#include <string>

#include "platform/Export.h"

namespace zt::os {

// The one mapping from a kernel-object name of the system ("Global\ostrZentor4Evt_x",
// "ostrzt4_task_current") to the POSIX shared-memory name that backs it. Linux has one
// namespace per machine, so a leading "Global\" is dropped and "Global\X" names the same
// object as "X". A name of letters, digits, ".", "_" and "-" keeps its text behind the
// prefix "/zt4."; any other name (a "\", a blank, non-ASCII bytes, longer than a file name
// may be) gets a readable cut of itself with "_" for the odd characters, then "~" and a
// 64-bit hash of the whole name, so distinct names stay distinct. The result is at most
// NAME_MAX characters after the "/". An empty name (or "Global\" alone) gives "".
// Test seam: processes started with ZT_OBJECT_NAMESPACE set (letters, digits, ".", "_",
// "-") put that text and a "." in front of every name, so that their objects meet only
// each other's; test runs side by side then never meet.
ZT_PLATFORM_API std::string sharedMemoryName(const std::string& objectName);

// A 64-bit hash of `s` that is the same in every build and on every machine,
// for names that processes work out each on their own and must agree on.
ZT_PLATFORM_API uint64_t stableNameHash(const std::string& s);

}  // namespace zt::os
