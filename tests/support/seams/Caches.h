#pragma once

namespace zt {

// Empties the caches of what a process reads once (the user-interface
// locale, descriptions, the batch templates' language): each is filled again
// at its next use.
void clearCachesForTesting();

}  // namespace zt
