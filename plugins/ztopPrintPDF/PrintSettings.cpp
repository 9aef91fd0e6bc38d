/*
 * Maps the print plug-in's section to a PrintSettings value and back, one key at a time through
 * the SettingsSection calls. Reading caps the printer name and the other texts at fixed lengths,
 * and turns each flag into a bool by whether its number is 0. Writing chains the calls with &&, so
 * it stops at the first failed one and the keys after it are not written.
 */
#include "plugins/ztopPrintPDF/PrintSettings.h"

#include <algorithm>

namespace zt {
namespace {

// The longest texts taken from the section: the printer name gets a shorter cap than the bin and
// the move folder.
constexpr size_t kMaxPrinterChars = 3999;
constexpr size_t kMaxTextChars = 4095;

// Any value but 0 sets these flags, as they have always been read.
bool nonZero(const SettingsSection& section, const SettingKey& key) {
  return section.number(key) != 0;
}

}  // namespace

PrintSettings readPrintSettings(const SettingsSection& section) {
  using namespace printkeys;
  PrintSettings s;
  s.printer = section.text(kPrinter, kMaxPrinterChars);
  s.printerBin = section.text(kPrinterBin, kMaxTextChars);
  s.moveTo = section.text(kMoveTo, kMaxTextChars);
  s.mono = nonZero(section, kMono);
  s.skipFirst = nonZero(section, kSkipFirst);
  s.skipLast = nonZero(section, kSkipLast);
  // Copies and scaling are taken as stored, without the lower bound that writePrintSettings
  // applies; a hand-edited copies=0 reads as 0 here and is written back as 1.
  s.copies = section.number(kCopies);
  s.scaling = section.number(kScaling);
  s.move = nonZero(section, kMove);
  s.deleteAfter = nonZero(section, kDelete);
  s.duplex = nonZero(section, kDuplex);
  return s;
}

bool writePrintSettings(const SettingsSection& section, const PrintSettings& s) {
  using namespace printkeys;
  return section.write(kPrinter, s.printer) && section.write(kPrinterBin, s.printerBin) &&
         section.write(kMoveTo, s.move ? s.moveTo : std::string()) &&
         section.writeFlag(kMono, s.mono) && section.writeFlag(kSkipFirst, s.skipFirst) &&
         section.writeFlag(kSkipLast, s.skipLast) &&
         section.writeNumber(kCopies, std::max(1, s.copies)) &&
         section.writeNumber(kScaling, s.scaling) && section.writeFlag(kMove, s.move) &&
         section.writeFlag(kDelete, s.deleteAfter) && section.writeFlag(kDuplex, s.duplex);
}

}  // namespace zt
