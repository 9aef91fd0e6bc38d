#pragma once

#include <string>

#include "plugins/frame/PluginInstanceBase.h"
#include "plugins/ztopUploadS3/S3Settings.h"

namespace zt {

class CTaskConfig;

// One loaded S3 plug-in (the instance afterLoad hands out): its settings,
// with the secret in the clear. Owned by the caller until beforeUnload; one
// thread at a time.
class S3Instance : public PluginInstanceBase {
 public:
  explicit S3Instance(std::string aboutText);

  int loadConfiguration(const std::string& configPath, const std::string& section,
                        CTaskConfig* task);
  int fileNew(const std::string& monitoredDir, const std::string& path);
  int fileChanged(const std::string& monitoredDir, const std::string& path);

  // The content type for `path` from the "mimetypes.ini" files.
  static std::string contentTypeOf(const std::string& path);

 private:
  void readSettings(const std::string& configPath, const std::string& section);
  int uploadToS3(const std::string& path, const char* eventCode);

  S3TaskSettings settings_;
  std::string watchedDir_;
};

}  // namespace zt
