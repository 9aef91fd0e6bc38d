#pragma once

#include <string>

namespace zt::host {

// The runner's terminal: one readable line per event, annotation or notice,
// written whole even when several threads report at once.
void showLine(const std::string& line);

// `text` on one line: line breaks become blanks, trailing ones go.
std::string oneLine(std::string text);

}  // namespace zt::host
