/*
 * Hands free heap memory back to the system through glibc's malloc_trim.
 */
#include "platform/os/Memory.h"

#include <malloc.h>

namespace zt::os {

void trimProcessMemory() { malloc_trim(0); }

}  // namespace zt::os
