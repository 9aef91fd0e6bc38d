/*
 * Reads and writes the zip plug-in's settings through a SettingsSection, with the luggage list
 * kept in a separate "_luggage" profile section. readZipSettings fills a ZipSettings key by key,
 * clamping STOREDIR into the enum's range and unscrambling the password, and then reads the
 * luggage. writeZipSettings writes only the settings dialog's keys and then the luggage, chained
 * with && so the first failed write stops the rest. The password keys are read here but never
 * written here.
 */
#include "plugins/ztopAutoZip/ZipSettings.h"

#include "platform/os/files/Profile.h"
#include "ztLib/FileState.h"
#include "ztLib/PasswordScrambler.h"
#include "ztLib/Text.h"

namespace zt {

ZipSettings readZipSettings(const SettingsSection& s) {
  using namespace zipkeys;
  ZipSettings z;
  z.targetDirectory = s.text(kTargetDirectory);
  z.tempDirectory = s.text(kTempDirectory);
  // Read as a number rather than a flag, so any nonzero value counts as set.
  z.subdirectories = s.number(kSubdirectories) != 0;
  z.completeDirectory = s.flag(kCompleteDirectory);
  z.removeFiles = s.flag(kRemoveFiles);
  z.appendZip = s.flag(kAppendZip);
  const int32_t stored = s.number(kStoreDirectory);
  // Values outside 1 to 3, such as STOREDIR=9 or a negative one, fall back to kNone rather than
  // being cast into an enum value that does not exist.
  z.storedPath = stored >= 1 && stored <= 3 ? static_cast<StoredPath>(stored) : StoredPath::kNone;
  z.passwordProtect = s.flag(kPasswordProtect);
  z.passwordMethod = s.number(kPasswordMethod);
  z.useThisPassword = s.flag(kUseThisPassword);
  z.password = unscramblePassword(s.text(kPassword), getScramblingKey());
  z.appendThree = s.flag(kAppendThree);
  z.appendDay = s.flag(kAppendDay);
  z.useRandomPassword = s.flag(kUseRandomPassword);
  z.passwordFile = trim(s.text(kPasswordFile));
  z.luggage = readLuggage(s);
  return z;
}

bool writeZipSettings(const SettingsSection& s, const ZipSettings& z) {
  using namespace zipkeys;
  // The && chain short-circuits, so after a failed write no later key or luggage entry is written
  // and the last error is still the failing one.
  return s.write(kTargetDirectory, z.targetDirectory) && s.write(kTempDirectory, z.tempDirectory) &&
         s.writeFlag(kSubdirectories, z.subdirectories) &&
         s.writeFlag(kCompleteDirectory, z.completeDirectory) &&
         s.writeFlag(kRemoveFiles, z.removeFiles) && s.writeFlag(kAppendZip, z.appendZip) &&
         s.writeNumber(kStoreDirectory, static_cast<int32_t>(z.storedPath)) &&
         writeLuggage(s, z.luggage);
}

std::vector<std::string> readLuggage(const SettingsSection& s) {
  std::vector<std::string> luggage;
  const std::string section = s.section() + zipkeys::kLuggageSuffix;
  for (int i = 0;; ++i) {
    // Key i is its decimal text, and each value is cut to at most 4095 bytes.
    const std::string file =
        cutToBytes(os::getProfileString(s.file(), section, std::to_string(i), ""), 4095);
    // A gap ends the list: with keys 0, 1, 2 and 5, key 3 is missing, so key 5 is never read.
    if (file.empty()) break;
    // A listed file that no longer exists is dropped but does not stop the scan.
    if (fileExists(file)) luggage.push_back(file);
  }
  return luggage;
}

bool writeLuggage(const SettingsSection& s, const std::vector<std::string>& luggage) {
  os::ProfileEntries entries;
  for (size_t i = 0; i < luggage.size(); ++i) entries.emplace_back(std::to_string(i), luggage[i]);
  const std::string section = s.section() + zipkeys::kLuggageSuffix;
  // Deleting the whole section first means that a shorter list leaves no stale higher keys behind.
  if (!os::deleteProfileSection(s.file(), section)) return false;
  // For an empty list the section is only deleted, and the result is true.
  return entries.empty() || os::writeProfileSection(s.file(), section, entries);
}

}  // namespace zt
