#pragma once

#include <string>
#include <vector>

namespace zt::host {

// The runner's terminal: one readable line per event, annotation or notice,
// written whole even when several threads report at once, its control
// characters escaped.
void showLine(const std::string& line);
// Several such lines in one write, in their order.
void showLines(const std::vector<std::string>& lines);

// `text` with every control character written as "\xNN" (U+0080 to U+009F as
// "\u00NN"); everything else as it is.
std::string escapeControls(const std::string& text);

// `text` on one line: line breaks become blanks, trailing ones go.
std::string oneLine(std::string text);

}  // namespace zt::host
