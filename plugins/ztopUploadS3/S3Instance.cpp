#include "plugins/ztopUploadS3/S3Instance.h"

#include <chrono>
#include <cinttypes>

#include "platform/os/files/Files.h"
#include "platform/os/files/Profile.h"
#include "platform/os/files/UniqueFd.h"
#include "platform/s3/S3Client.h"
#include "plugins/frame/PluginHelpers.h"
#include "ztLib/Directories.h"
#include "ztLib/DynamicNameResolver.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/SystemError.h"
#include "ztLib/TaskConfig.h"
#include "ztLib/Text.h"

namespace zt {

namespace {

bool hasDotLevel(const std::string& key) {
  size_t start = 0;
  for (;;) {
    const size_t slash = key.find('/', start);
    const size_t end = slash == std::string::npos ? key.size() : slash;
    if (key.compare(start, end - start, ".") == 0) return true;
    if (slash == std::string::npos) return false;
    start = slash + 1;
  }
}

}  // namespace

S3Instance::S3Instance(std::string aboutText) : PluginInstanceBase(std::move(aboutText)) {}

void S3Instance::readSettings(const std::string& configPath, const std::string& section) {
  settings_ = readS3Settings(SettingsSection(configPath, section));
}

int S3Instance::loadConfiguration(const std::string& configPath, const std::string& section,
                                  CTaskConfig* task) {
  beginLoad(configPath, section, task);
  watchedDir_ = task ? task->directoryToMonitor() : std::string();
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
        os::getProfileString(install, "common", "defaultMimeType", "application/octet-stream"),
        511);
  if (type.empty() || equalsNoCase(type, "!NF!")) type = "application/octet-stream";
  return type;
}

int S3Instance::uploadToS3(const std::string& path, const char* eventCode) {
  // A link planted by another account may lead to any file this process can
  // read; it is not sent. The file is opened once, here, so that what is sent
  // is the file checked now, whatever its name leads to later.
  std::string refusal;
  const os::UniqueFd local(
      openEventFile(eventPathRoot(watchedDir_, path), path, "uploaded", refusal));
  const std::string openError = local.valid() ? std::string() : getLastErrorText();
  if (!refusal.empty()) {
    setError(refusal);
    noteEvent(kAnnotationError, refusal);
    return kPluginFailed;
  }
  // Tried again later, as any upload that did not get through.
  const auto retryLater = [this](const std::string& text) {
    noteEvent(kAnnotationInfo, text);
    clearError();
    setError(cutToBytes(text, 4092));
    return kPluginRetryLater;
  };
  if (!local.valid()) return retryLater("Cannot open " + path + ": " + openError);
  const int64_t run = getCurrentRun();
  const int64_t event = getCurrentEventNumber();
  const std::vector<std::string> names = {"{taskname}", "{runnumber}", "{eventnumber}"};
  const std::vector<std::string> values = {taskName(), formatText("%" PRId64, run),
                                           formatText("%" PRId64, event)};
  CDynamicNameResolver resolver(false, settings_.pathTemplate, names, values, taskName(), run,
                                event, path, "", eventCode, false);
  const std::string key = s3ObjectKey(resolver.Resolve(path, watchedDir_));
  // A "\" in a file name becomes a separator, so a name such as "..\..\x"
  // makes up ".." levels; the URL's dot levels are resolved before the
  // request is signed, and such a key would name an object outside the
  // template's folder, or in another bucket. An empty key names the bucket.
  const std::string root = templateRoot(s3ObjectKey(settings_.pathTemplate));
  if (!targetStaysBelow(root, key)) {
    const std::string text =
        formatText("Object key %s lies outside the folder %s of the template, nothing is sent",
                   key.c_str(), root.c_str());
    setError(text);
    noteEvent(kAnnotationError, text);
    return kPluginFailed;
  }
  // libcurl drops a "." level from the URL, so that "a/./b" would be stored
  // as "a/b", over the object of another file.
  if (hasDotLevel(key)) {
    const std::string text = formatText(
        "Object key %s holds a \".\" level, which the URL drops, nothing is sent", key.c_str());
    setError(text);
    noteEvent(kAnnotationError, text);
    return kPluginFailed;
  }

  os::FileInfo info;
  const int64_t size = os::statOpenFile(local.get(), info) ? static_cast<int64_t>(info.size) : -1;
  const auto start = std::chrono::steady_clock::now();

  s3::S3Client client(s3ClientSettings(settings_));
  s3::S3Progress progress;
  progress.percentDone = [](int percent) {
    noteEvent(kAnnotationDetail, formatText("%i%%", percent));
  };
  progress.info = [](const std::string& name, const std::string& value) {
    noteEvent(kAnnotationDetail, name + ": " + value);
  };
  if (client.uploadFile(local.get(), path, contentTypeOf(path), settings_.bucket, key, progress)) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    noteEvent(kAnnotationInfo,
              s3Text(1, {path, settings_.bucket, key, formatText("%" PRId64, size),
                         formatText("%" PRId64, static_cast<int64_t>(seconds.count()))}));
    return kPluginDone;
  }
  return retryLater(client.lastError());
}

}  // namespace zt
