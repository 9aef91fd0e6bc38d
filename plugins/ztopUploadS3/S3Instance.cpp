#include "plugins/ztopUploadS3/S3Instance.h"

#include <sys/stat.h>

#include <chrono>
#include <cinttypes>

#include "platform/os/Profile.h"
#include "platform/s3/S3Client.h"
#include "ztLib/Directories.h"
#include "ztLib/DynamicNameResolver.h"
#include "ztLib/PasswordScrambler.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/TaskConfig.h"
#include "ztLib/Text.h"

namespace zt {

std::string s3ObjectKey(const std::string& expanded) {
  std::string key = replaceAll(expanded, "\\", "/");
  key = replaceAll(key, "//", "/");
  while (!key.empty() && key.front() == '/') key.erase(0, 1);
  return key;
}

S3Instance::S3Instance(std::string aboutText) : PluginInstanceBase(std::move(aboutText)) {}

void S3Instance::readSettings(const std::string& configPath, const std::string& section) {
  using namespace s3keys;
  const SettingsSection s(configPath, section);
  access_ = s.text(kAccess, 3999);
  secret_ = unscramblePassword(s.text(kSecret, 3999), getUploadScramblingKey());
  bucket_ = s.text(kBucket, 3999);
  ssl_ = s.text(kSsl, 3999).rfind("1", 0) == 0;
  pathTemplate_ = s.text(kPath, 3999);
  endpoint_ = s.text(kEndpoint, 3999);
  bufferFactor_ = s.number(kBufferFactor);
  taskName_ = getFileTitle(configPath);
}

int S3Instance::loadConfiguration(const std::string& configPath, const std::string& section,
                                  CTaskConfig* task) {
  startLoad(configPath, section, task);
  watchedDir_ = task ? task->directoryToMonitor() : std::string();
  printAboutText();
  readSettings(configPath, section);
  return kPluginDone;
}

int S3Instance::fileNew(const std::string&, const std::string& path) {
  return uploadToS3(path, "FILENEW");
}
int S3Instance::fileChanged(const std::string&, const std::string& path) {
  return uploadToS3(path, "FILECHNG");
}

std::string S3Instance::contentTypeOf(const std::string& path) {
  std::string ext = getFileExtension(path);
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  ext = toLowerAscii(ext);
  auto known = [&](const std::string& file) {
    if (ext.empty()) return std::string();
    std::string v = cutToBytes(os::getProfileString(file, "known", ext, ""), 511);
    return equalsNoCase(v, "!NF!") ? std::string() : v;
  };
  const std::string install = getInstallDirectory() + "mimetypes.ini";
  std::string type = known(getConfigDirectory() + "mimetypes.ini");
  if (type.empty()) type = known(install);
  if (type.empty())
    type = cutToBytes(
        os::getProfileString(install, "common", "defaultMimeType", "application/octet-stream"), 511);
  if (type.empty() || equalsNoCase(type, "!NF!")) type = "application/octet-stream";
  return type;
}

int S3Instance::uploadToS3(const std::string& path, const char* eventCode) {
  const int64_t run = getCurrentRun();
  const int64_t event = getCurrentEventNumber();
  const std::vector<std::string> names = {"{taskname}", "{runnumber}", "{eventnumber}"};
  const std::vector<std::string> values = {taskName_, formatText("%" PRId64, run),
                                           formatText("%" PRId64, event)};
  CDynamicNameResolver resolver(false, pathTemplate_, names, values, taskName_, run, event, path,
                                "", eventCode, false);
  const std::string key = s3ObjectKey(resolver.Resolve(path, watchedDir_));

  struct stat st {};
  const int64_t size = ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
  const auto start = std::chrono::steady_clock::now();

  s3::S3Settings settings;
  settings.accessKey = access_;
  settings.secretKey = secret_;
  settings.endpoint = endpoint_;
  settings.ssl = ssl_;
  settings.sendBufferSize = bufferFactor_ > 0 ? bufferFactor_ * 4096 : 0;
  s3::S3Client client(settings);
  s3::S3Progress progress;
  progress.percentDone = [](int percent) {
    noteEvent(kAnnotationDetail, formatText("%i%%", percent));
  };
  progress.info = [](const std::string& name, const std::string& value) {
    noteEvent(kAnnotationDetail, name + ": " + value);
  };
  if (client.uploadFile(path, contentTypeOf(path), bucket_, key, progress)) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    noteEvent(kAnnotationInfo,
              formatText("The file %s is uploaded to %s:/%s (%" PRId64 " bytes in %" PRId64
                         " seconds)",
                         path.c_str(), bucket_.c_str(), key.c_str(), size,
                         static_cast<int64_t>(seconds.count())));
    return kPluginDone;
  }
  noteEvent(kAnnotationInfo, client.lastError());
  clearError();
  setError(cutToBytes(client.lastError(), 4092));
  return kPluginRetryLater;
}

}  // namespace zt
