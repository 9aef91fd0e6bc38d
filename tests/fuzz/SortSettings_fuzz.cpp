// The sort plug-in's rules as the task file stores them, matched against a
// path; the rule editor's mask check on the same text.
#include <string>

#include "plugins/frame/SettingsSection.h"
#include "plugins/ztopAutoSort/SortRule.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  const std::vector<std::string> in = zt::fuzz::splitInput(data, size, 2);
  const std::string path = zt::fuzz::writeScratch("sort.ini", in[0]);
  zt::SortSettings settings;
  zt::readSortSettings(zt::SettingsSection(path, "mainplugin"), settings);
  const std::string file = in[1].empty() ? "/watch/sub/Report.PDF" : in[1];
  std::string why;
  for (const zt::SortRule& rule : settings.rules) {
    (void)rule.Match(file, &why);
    (void)rule.masksText();
  }
  (void)zt::splitStoredMasks(in[1]);
  (void)zt::checkRuleMasks(in[1]);
  return 0;
}
