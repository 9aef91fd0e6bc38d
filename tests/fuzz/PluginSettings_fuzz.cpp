// A task file's section as the copy, zip, unzip, FTP, e-mail, S3, launcher
// and remove-oldest plug-ins read it; the zip plug-in's name rules and the S3
// object key applied to a file below the watched folder; and what a settings
// dialog writes back from what it read, which must read back the same.
// Input: the task file, NUL, a path below the watched folder.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "plugins/frame/SettingsSection.h"
#include "plugins/ztopAutoCopy/CopySettings.h"
#include "plugins/ztopAutoEmail/EmailSettings.h"
#include "plugins/ztopAutoFtp/FtpSettings.h"
#include "plugins/ztopAutoLaunch/LaunchSettings.h"
#include "plugins/ztopAutoUnzip/UnzipSettings.h"
#include "plugins/ztopAutoZip/ZipInstance.h"
#include "plugins/ztopAutoZip/ZipSettings.h"
#include "plugins/ztopRemoveOldest/RemoveOldestSettings.h"
#include "plugins/ztopUploadS3/S3Settings.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

bool operator==(const zt::S3TaskSettings& a, const zt::S3TaskSettings& b) {
  return a.access == b.access && a.secret == b.secret && a.bucket == b.bucket && a.ssl == b.ssl &&
         a.pathTemplate == b.pathTemplate && a.endpoint == b.endpoint &&
         a.bufferFactor == b.bufferFactor;
}
bool operator==(const zt::RemoveOldestSettings& a, const zt::RemoveOldestSettings& b) {
  return a.numFilesToKeep == b.numFilesToKeep && a.extensions == b.extensions &&
         a.moveFiles == b.moveFiles && a.moveTarget == b.moveTarget;
}
bool operator==(const zt::UnzipSettings& a, const zt::UnzipSettings& b) {
  return a.deleteZip == b.deleteZip && a.recreateZipPaths == b.recreateZipPaths &&
         a.useSameSubfolder == b.useSameSubfolder && a.unzipDirectory == b.unzipDirectory &&
         a.dynamicNaming == b.dynamicNaming;
}
bool operator==(const zt::LaunchSettings& a, const zt::LaunchSettings& b) {
  return a.exe == b.exe && a.workdir == b.workdir && a.param == b.param && a.wait == b.wait &&
         a.killSeconds == b.killSeconds && a.extraDelayEnabled == b.extraDelayEnabled &&
         a.extraDelay == b.extraDelay;
}

// Read, written into a copy of the same file, read again.
template <typename Settings, typename Read, typename Write>
void rewrite(const std::string& text, Read read, Write write) {
  const std::string copy = zt::fuzz::writeScratch("rewrite.ini", text);
  const zt::SettingsSection section(copy, "task");
  const Settings first = read(section);
  if (!write(section, first)) return;  // a value the file cannot hold is refused
  if (!(read(section) == first)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  const std::vector<std::string> in = zt::fuzz::splitInput(data, size, 2);
  const std::string path = zt::fuzz::writeScratch("task.ini", in[0]);
  const zt::SettingsSection section(path, "task");

  const std::string watched = "/srv/in";
  std::string rel = in[1];
  for (char& c : rel) {
    if (c == '\0') c = '_';
  }
  const std::string file = watched + "/" + rel;
  const std::string folder = file.substr(0, file.rfind('/'));

  (void)zt::readCopySettings(section);
  (void)zt::loadFtpSettings(section);
  (void)zt::portNumber(rel);
  (void)zt::readEmailSettings(section);
  (void)zt::readLuggage(section);

  const zt::ZipSettings zip = zt::readZipSettings(section);
  for (bool subdirectories : {false, true}) {
    const std::string target = "/srv/zips/";
    const std::string zipFolder = zt::zipFolderFor(target, subdirectories, watched, folder);
    if (zipFolder.compare(0, target.size(), target) != 0 || zipFolder.back() != '/') abort();
  }
  for (int stored = 0; stored <= 3; ++stored) {
    const std::string prefix =
        zt::zipPathPrefix(static_cast<zt::StoredPath>(stored), watched, folder);
    if (!prefix.empty() && (prefix.front() == '/' || prefix.back() == '/')) abort();
  }
  (void)zt::fixedZipPassword(zip, file + ".zip", 31);
  (void)zt::passwordListPath(zip.passwordFile, "/srv/zips/" + rel + ".zip");

  const zt::S3TaskSettings s3 = zt::readS3Settings(section);
  const std::string key = zt::s3ObjectKey(rel);
  if (!key.empty() && key.front() == '/') abort();
  (void)s3;
  (void)zt::splitExtensionList(rel, ',', ".");

  rewrite<zt::S3TaskSettings>(in[0], zt::readS3Settings, zt::writeS3Settings);
  rewrite<zt::RemoveOldestSettings>(in[0], zt::readRemoveOldestSettings,
                                    zt::writeRemoveOldestSettings);
  rewrite<zt::UnzipSettings>(in[0], zt::readUnzipSettings, zt::writeUnzipSettings);
  rewrite<zt::LaunchSettings>(in[0], zt::readLaunchSettings, zt::writeLaunchSettings);
  return 0;
}
