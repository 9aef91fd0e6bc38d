#pragma once

#include <string>
#include <vector>

#include "platform/s3/S3Client.h"
#include "plugins/frame/SettingsSection.h"

namespace zt {

// The S3 plug-in's keys in its section: one table for its loader and its
// dialog.
namespace s3keys {
inline constexpr SettingKey kAccess{"", "awsAccess", ""};
inline constexpr SettingKey kSecret{"", "awsSecret", ""};
inline constexpr SettingKey kBucket{"", "bucket", ""};
inline constexpr SettingKey kSsl{"", "ssl", "1"};
inline constexpr SettingKey kPath{"", "path", "SomeFixedRoot/{lower{{relativedir}/{filename}}}"};
inline constexpr SettingKey kEndpoint{"", "awsEndPoint", "s3.amazonaws.com"};
inline constexpr SettingKey kBufferFactor{"", "4kbuffer", "8"};
}  // namespace s3keys

// The S3 plug-in's settings, the secret in the clear once read.
struct S3TaskSettings {
  std::string access;
  std::string secret;
  std::string bucket;
  bool ssl = true;
  std::string pathTemplate;
  std::string endpoint;
  int bufferFactor = 8;
};

// Every key, at most 3999 characters each; `ssl` is on when its value begins
// with "1".
S3TaskSettings readS3Settings(const SettingsSection& section);
// What the settings dialog writes (not `4kbuffer`); the secret scrambled.
// False with the last error set when a key could not be written.
bool writeS3Settings(const SettingsSection& section, const S3TaskSettings& s);

// The account and endpoint of `s` for an S3 client: keys, endpoint, SSL and
// the send buffer of `bufferFactor` * 4096 bytes. ZT_S3_MULTIPART_ABOVE in the
// environment (bytes; for tests) lowers the size above which files go in parts.
s3::S3Settings s3ClientSettings(const S3TaskSettings& s);

// The object key of an expanded path template: "\" to "/", one pass of "//"
// to "/", no leading "/".
std::string s3ObjectKey(const std::string& expanded);

// The plug-in's numbered texts (1 the upload note, 2 the missing keys, 3 the
// missing bucket) with their "%N!s!" inserts; inserted text is not read for
// further inserts. Not translated.
std::string s3Text(int id, const std::vector<std::string>& inserts = {});

}  // namespace zt
