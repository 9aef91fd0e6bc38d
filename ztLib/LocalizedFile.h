#pragma once

#include <string>

namespace zt {

// The language-specific variant of a file: "_" and getLanguage() inserted
// before the extension ("help.html" becomes "help_de.html", a name without an
// extension gets the suffix at its end). That path when such a file exists,
// else `path` unchanged. Any thread.
std::string getLocalizedFileName(const std::string& path);

}  // namespace zt
