// The rename plug-in's section and its replacement pairs, applied to a name.
#include <string>

#include "plugins/frame/SettingsSection.h"
#include "plugins/ztopAutoRename/RenameSettings.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Inputs over 8192 bytes are returned at once, so each run stays small.
  if (size > 8192) return 0;
  // in[0] is written as the settings file; in[1] is the name the replacement pairs are applied to,
  // and an empty one is replaced by a fixed sample name.
  const std::vector<std::string> in = zt::fuzz::splitInput(data, size, 2);
  const std::string path = zt::fuzz::writeScratch("rename.ini", in[0]);
  const zt::SettingsSection section(path, "mainplugin");
  const zt::RenameSettings settings = zt::readRenameSettings(section);
  // The counts are passed so that applyRenamePairs fills them; nothing here checks them.
  std::vector<int> counts;
  (void)zt::applyRenamePairs(in[1].empty() ? "report 2024-01.txt" : in[1], settings.pairs, &counts);
  return 0;
}
