/*
 * Models the gallery plug-in's settings dialog over HtmlSettings, which the SettingsModel base
 * reads and writes with readHtmlSettings and writeHtmlSettings. browse opens the caller's chooser
 * with patternOf and chooserStart, and fileChosen stores the pick and derives the still-empty
 * sibling snippet names from it. accept saves only once all five files are named and both numbers
 * are whole.
 */
#include "plugins/ztopAutoHtml/HtmlDlg.h"

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "platform/la/Localisation.h"
#include "plugins/dialogframe/DialogHelpers.h"
#include "ztLib/Directories.h"
#include "ztLib/Text.h"

namespace zt {
namespace {

constexpr HtmlFile kSnippets[] = {HtmlFile::kHeader, HtmlFile::kItem, HtmlFile::kFullSize,
                                  HtmlFile::kFooter};

// What names each snippet's kind in its file name.
const char* kindOf(HtmlFile file) {
  switch (file) {
    case HtmlFile::kHeader:
      return "Header.txt";
    case HtmlFile::kItem:
      return "Item.txt";
    case HtmlFile::kFullSize:
      return "FullSize.txt";
    case HtmlFile::kFooter:
      return "Footer.txt";
    case HtmlFile::kFixedVars:
      break;
  }
  return "";
}

// A whole number as the dialog takes it: blanks around it, a sign.
bool parseWholeNumber(const std::string& text, int& value) {
  const std::string t = trim(text);
  // Eleven characters hold the longest int, "-2147483648"; longer text fails before parsing, even
  // "000000000001" whose value would fit.
  if (t.empty() || t.size() > 11) return false;
  char* end = nullptr;
  const long long v = std::strtoll(t.c_str(), &end, 10);
  // Trailing text fails ("12a" stops at "a"), and so does a value outside int: "3000000000" parses
  // but is above INT32_MAX.
  if (*end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int>(v);
  return true;
}

}  // namespace

CHtmlDlg::CHtmlDlg(DialogSettings section, DialogPort& port)
    : SettingsModel(std::move(section), port, &readHtmlSettings, &writeHtmlSettings) {
  // The default title is shown in the user's language.
  settings.title = section_.text(htmlkeys::kTitle.key, LaGetStr(htmlkeys::kTitle.def), 16383);
}

// A reference into settings: assigning to it edits them; kFooter and any unlisted value land on
// footer.
std::string& CHtmlDlg::field(HtmlFile file) {
  switch (file) {
    case HtmlFile::kHeader:
      return settings.header;
    case HtmlFile::kFixedVars:
      return settings.fixedVars;
    case HtmlFile::kItem:
      return settings.item;
    case HtmlFile::kFullSize:
      return settings.fullSize;
    case HtmlFile::kFooter:
      break;
  }
  return settings.footer;
}

const char* CHtmlDlg::patternOf(HtmlFile file) {
  switch (file) {
    case HtmlFile::kHeader:
      return "*Header.txt";
    case HtmlFile::kItem:
      return "*Item.txt";
    case HtmlFile::kFullSize:
      return "*FullSize.txt";
    case HtmlFile::kFooter:
      return "*Footer.txt";
    case HtmlFile::kFixedVars:
      break;
  }
  return "*.ini";
}

std::string CHtmlDlg::chooserStart(HtmlFile file) {
  const std::string& current = field(file);
  return current.empty() ? getPluginsDirectory() + "ztopAutoHtml" : current;
}

bool CHtmlDlg::browse(HtmlFile file, HtmlFileChooser& chooser) {
  std::string chosen;
  // A cancelled chooser returns false, leaving every field as it was.
  if (!chooser.choose(LaGetStr("Open"), patternOf(file), file == HtmlFile::kFixedVars ? "ini" : "",
                      chooserStart(file), chosen)) {
    return false;
  }
  fileChosen(file, chosen);
  return true;
}

void CHtmlDlg::fileChosen(HtmlFile file, const std::string& path) {
  field(file) = path;
  const std::string kind = kindOf(file);
  if (kind.empty()) return;
  for (const HtmlFile other : kSnippets) {
    if (other == file || !field(other).empty()) continue;
    // Choosing "/g/MyHeader.txt" fills an empty item field with the path where "Header.txt"
    // becomes "Item.txt", giving "/g/MyItem.txt"; fields already named are kept.
    field(other) = replaceAll(path, kind, kindOf(other));
  }
}

bool CHtmlDlg::accept() {
  for (const HtmlFile f : {HtmlFile::kHeader, HtmlFile::kFixedVars, HtmlFile::kItem,
                           HtmlFile::kFullSize, HtmlFile::kFooter}) {
    // An empty file field fails silently; the numbers, parsed only to check them, are looked at
    // after all five are named.
    if (field(f).empty()) return false;
  }
  int number = 0;
  if (!parseWholeNumber(picturesPerRow.text(), number) ||
      !parseWholeNumber(rowsPerPage.text(), number)) {
    port_.showMessage(LaGetStr("Please enter an integer."), "", ui::MessageIcon::Warning);
    return false;
  }
  return save();
}

}  // namespace zt
