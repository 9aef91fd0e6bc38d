#pragma once

#include <string>
#include <vector>

namespace zt {

class CTaskEnvironment;

// `param` with every %ZT_*% of `environment` put in. A value's double quotes
// are escaped, with every backslash before them in the result, and a value's
// backslashes before the template's quote are doubled, so that splitCommandLine
// gives each value back whole wherever it stood, next to another value too.
std::string expandParameters(const std::string& param, const CTaskEnvironment& environment);

// The arguments of a command line by the Windows rules: blanks and tabs part
// them outside double quotes; 2n backslashes before a quote give n and the
// quote opens or closes, 2n+1 give n and a literal quote; a doubled quote
// inside quotes is one literal quote; other backslashes are literal.
std::vector<std::string> splitCommandLine(const std::string& text);

}  // namespace zt
