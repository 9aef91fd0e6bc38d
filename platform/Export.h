#pragma once

// Marks the functions a platform stand-in library offers to the rest of the
// system; everything else in the library stays hidden.
#define ZT_PLATFORM_API __attribute__((visibility("default")))
