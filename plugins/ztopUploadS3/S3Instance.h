#pragma once

#include <string>

#include "plugins/PluginInstanceBase.h"
#include "plugins/SettingsSection.h"

namespace zt {

class CTaskConfig;

// The S3 plug-in's keys in its section: one table for its loader and its
// dialogs.
namespace s3keys {
inline constexpr SettingKey kAccess{"", "awsAccess", ""};
inline constexpr SettingKey kSecret{"", "awsSecret", ""};
inline constexpr SettingKey kBucket{"", "bucket", ""};
inline constexpr SettingKey kSsl{"", "ssl", "1"};
inline constexpr SettingKey kPath{"", "path", "SomeFixedRoot/{lower{{relativedir}/{filename}}}"};
inline constexpr SettingKey kEndpoint{"", "awsEndPoint", "s3.amazonaws.com"};
inline constexpr SettingKey kBufferFactor{"", "4kbuffer", "8"};
}  // namespace s3keys

// The object key of an expanded path template: "\" to "/", one pass of "//"
// to "/", no leading "/".
std::string s3ObjectKey(const std::string& expanded);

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

  std::string access_;
  std::string secret_;
  std::string bucket_;
  std::string pathTemplate_;
  bool ssl_ = true;
  std::string endpoint_;
  std::string watchedDir_;
  std::string taskName_;
  int bufferFactor_ = 8;
};

}  // namespace zt
