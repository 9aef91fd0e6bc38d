/*
 * Reads the unzip plug-in's five keys from a settings section into UnzipSettings, and writes them
 * back with the same key table. Any number other than 0 reads as on.
 */
#include "plugins/ztopAutoUnzip/UnzipSettings.h"

namespace zt {

UnzipSettings readUnzipSettings(const SettingsSection& s) {
  using namespace unzipkeys;
  UnzipSettings u;
  u.deleteZip = s.number(kDeleteZip) != 0;
  u.recreateZipPaths = s.number(kRecreateZipPaths) != 0;
  u.useSameSubfolder = s.number(kUseSameSubfolder) != 0;
  u.unzipDirectory = s.text(kUnzipDirectory, kUnzipDirectoryMax);
  u.dynamicNaming = s.number(kDynamicNaming) != 0;
  return u;
}

bool writeUnzipSettings(const SettingsSection& s, const UnzipSettings& u) {
  using namespace unzipkeys;
  // The && stops at the first key that fails to write, so the keys before it stay written and the
  // ones after it are not written by this call.
  return s.writeFlag(kDeleteZip, u.deleteZip) &&
         s.writeFlag(kRecreateZipPaths, u.recreateZipPaths) &&
         s.writeFlag(kUseSameSubfolder, u.useSameSubfolder) &&
         s.write(kUnzipDirectory, u.unzipDirectory) && s.writeFlag(kDynamicNaming, u.dynamicNaming);
}

}  // namespace zt
