/*
 * Converts the copy plug-in's section to and from CopySettings, and turns a stored existing-file
 * number into a rule. Reading takes every key in the table, while writing takes only the keys the
 * main dialog owns.
 */
#include "plugins/ztopAutoCopy/CopySettings.h"

namespace zt {

// Valid stored numbers run from 0 to kExistingFileRuleCount - 1, so 4 gives ReplaceOlder, while 5
// or -1 give no rule.
std::optional<ExistingFileRule> existingFileRule(int stored) {
  if (stored < 0 || stored >= kExistingFileRuleCount) return std::nullopt;
  return static_cast<ExistingFileRule>(stored);
}

CopySettings readCopySettings(const SettingsSection& s) {
  using namespace copykeys;
  CopySettings c;
  c.targetDirectory = s.text(kTargetDirectory);
  c.dynamicNaming = s.flag(kDynamicNaming);
  c.dynamicIsDirectory = s.flag(kDynamicIsDirectory);
  c.dynamicTemplate = s.text(kDynamicTemplate);
  // The number is kept raw, even when it is out of range, so the dialog writes back exactly what
  // it read.
  c.existing = s.number(kExisting);
  c.createDirectories = s.flag(kCreateDirectories);
  c.keepExtension = s.flag(kKeepExtension);
  c.deleteSource = s.flag(kDeleteSource);
  c.deleteDirectory = s.flag(kDeleteDirectory);
  c.move = s.flag(kMove);
  c.slowCopy = s.flag(kSlowCopy);
  c.paranoia = s.flag(kParanoia);
  return c;
}

bool writeCopySettings(const SettingsSection& s, const CopySettings& c) {
  using namespace copykeys;
  // The && chain stops at the first failed write, so later keys keep their old values in the file;
  // slowCopy and paranoia are never written here.
  return s.write(kTargetDirectory, c.targetDirectory) && s.writeNumber(kExisting, c.existing) &&
         s.writeFlag(kCreateDirectories, c.createDirectories) &&
         s.writeFlag(kDeleteSource, c.deleteSource) &&
         s.writeFlag(kDeleteDirectory, c.deleteDirectory) &&
         s.writeFlag(kKeepExtension, c.keepExtension) && s.writeFlag(kMove, c.move) &&
         s.writeFlag(kDynamicNaming, c.dynamicNaming) &&
         s.writeFlag(kDynamicIsDirectory, c.dynamicIsDirectory) &&
         s.write(kDynamicTemplate, c.dynamicTemplate);
}

}  // namespace zt
