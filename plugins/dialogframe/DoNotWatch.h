#pragma once

#include <string>

namespace zt {

// How the host is told about the subfolders of a folder not to watch: "1" or
// "0", or "1" only (nothing for none, as the thumbnail dialog tells it).
enum class SubfolderNote { kOneOrZero, kOnlyOne };

// Tells the host not to watch `folder` (with its subfolders when
// `withSubfolders`), which a task of this plug-in writes into, so that what
// it writes does not come back as events; the host refuses a task that
// watches it with `message`.
void tellHostNotToWatch(const std::string& folder, bool withSubfolders, const std::string& message,
                        SubfolderNote note = SubfolderNote::kOneOrZero);

}  // namespace zt
