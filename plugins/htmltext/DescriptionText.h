#pragma once

#include <string>

namespace zt {

// Loads a description file (UTF-8 text in the HTML subset of HtmlLayout):
// lines beginning with ";" are comments; with `wantTitle` the first other
// line is the title; the other lines are joined with a blank unless a line
// ends with "<br>"; "$APPDIR$" becomes the install folder without its
// trailing "/". Files found are kept in a process-wide cache by name, so a
// second load reads nothing. A missing file gives a "File Not Found!" text
// naming it (not cached) and false. Any thread.
bool loadDescriptionText(const std::string& file, bool wantTitle, std::string& text,
                         std::string& title);

}  // namespace zt
