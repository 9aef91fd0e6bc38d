/*
 * Moves the gallery settings between a task-file section and an HtmlSettings, reading each key
 * named in htmlkeys and writing all of them back in one fixed order.
 */
#include "plugins/ztopAutoHtml/HtmlSettings.h"

namespace zt {
namespace {

// The texts are read into 16384 bytes.
constexpr size_t kMaxTextChars = 16383;

}  // namespace

HtmlSettings readHtmlSettings(const SettingsSection& section) {
  using namespace htmlkeys;
  HtmlSettings s;
  s.rowsPerPage = section.number(kRowsPerPage);
  s.picturesPerRow = section.number(kPicturesPerRow);
  // Every text key is cut to kMaxTextChars, so a longer value read from the task file comes back
  // shortened and would be written back that way.
  s.index = section.text(kIndex, kMaxTextChars);
  s.title = section.text(kTitle, kMaxTextChars);
  s.fixedVars = section.text(kFixedVars, kMaxTextChars);
  s.header = section.text(kHeader, kMaxTextChars);
  s.item = section.text(kItem, kMaxTextChars);
  s.footer = section.text(kFooter, kMaxTextChars);
  s.fullSize = section.text(kFullSize, kMaxTextChars);
  return s;
}

bool writeHtmlSettings(const SettingsSection& section, const HtmlSettings& s) {
  using namespace htmlkeys;
  // The && chain stops at the first failed write, so the keys after it keep what the file held;
  // this order is the key order a fresh file ends up with.
  return section.writeNumber(kRowsPerPage, s.rowsPerPage) &&
         section.writeNumber(kPicturesPerRow, s.picturesPerRow) && section.write(kIndex, s.index) &&
         section.write(kFixedVars, s.fixedVars) && section.write(kFooter, s.footer) &&
         section.write(kHeader, s.header) && section.write(kItem, s.item) &&
         section.write(kFullSize, s.fullSize) && section.write(kTitle, s.title);
}

}  // namespace zt
