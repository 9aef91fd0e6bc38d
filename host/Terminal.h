#pragma once

#include <string>

namespace zt::host {

// The runner's terminal: one readable line per event, annotation or notice,
// written whole even when several threads report at once, its control
// characters escaped.
void showLine(const std::string& line);
// Several such lines in one write: `text` made by appendLine.
void showLines(const std::string& text);
// Adds `line` to `text` as showLine would write it.
void appendLine(std::string& text, const std::string& line);

// `text` with every control character written as "\xNN" (U+0080 to U+009F as
// "\u00NN"); everything else as it is.
std::string escapeControls(const std::string& text);

// `text` on one line: line breaks become blanks, trailing ones go.
std::string oneLine(std::string text);

}  // namespace zt::host
