/*
 * Converts between the S3 plug-in's settings section and S3TaskSettings, turns those settings into
 * what the S3 client takes, and builds object keys and numbered messages. readS3Settings
 * unscrambles the secret and writeS3Settings scrambles it again, both with getUploadScramblingKey.
 * s3ClientSettings is the one place where the send buffer and the multipart limit are derived for
 * the client. s3ObjectKey turns an expanded path template into a key, and s3Text fills the "%N!s!"
 * slots of the numbered texts.
 */
#include "plugins/ztopUploadS3/S3Settings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/os/processes/Environment.h"
#include "ztLib/PasswordScrambler.h"
#include "ztLib/Text.h"

namespace zt {

S3TaskSettings readS3Settings(const SettingsSection& s) {
  using namespace s3keys;
  S3TaskSettings f;
  f.access = s.text(kAccess, 3999);
  f.secret = unscramblePassword(s.text(kSecret, 3999), getUploadScramblingKey());
  f.bucket = s.text(kBucket, 3999);
  // This is a prefix test: "1" and "10" turn SSL on, while "", "0" and " 1" turn it off.
  f.ssl = s.text(kSsl, 3999).rfind("1", 0) == 0;
  f.pathTemplate = s.text(kPath, 3999);
  f.endpoint = s.text(kEndpoint, 3999);
  // The buffer factor is read here, but writeS3Settings never writes it back.
  f.bufferFactor = s.number(kBufferFactor);
  return f;
}

bool writeS3Settings(const SettingsSection& s, const S3TaskSettings& f) {
  using namespace s3keys;
  // The && stops at the first write that fails. Keys before it stay written and later ones are
  // left as they were.
  return s.write(kSsl, f.ssl ? "1" : "0") && s.write(kAccess, f.access) &&
         s.write(kSecret, scramblePassword(f.secret, getUploadScramblingKey())) &&
         s.write(kBucket, f.bucket) && s.write(kPath, f.pathTemplate) &&
         s.write(kEndpoint, f.endpoint);
}

s3::S3Settings s3ClientSettings(const S3TaskSettings& f) {
  s3::S3Settings s;
  s.accessKey = f.access;
  s.secretKey = f.secret;
  s.endpoint = f.endpoint;
  s.ssl = f.ssl;
  // For example, a factor of 8 gives 32768 bytes, and 0 or a negative factor gives 0.
  s.sendBufferSize = f.bufferFactor > 0 ? f.bufferFactor * 4096 : 0;
  // Tests lower the size above which files go up in parts, so that a
  // multipart upload can go through the plug-in without a file of gigabytes.
  std::string above;
  // The environment value can only lower the limit. A negative value clamps to 0, a larger value
  // keeps the default, and text that is not a number parses as 0.
  if (os::getEnvironmentVariable("ZT_S3_MULTIPART_ABOVE", above) && !above.empty())
    s.multipartAbove =
        std::clamp<int64_t>(std::strtoll(above.c_str(), nullptr, 10), 0, s.multipartAbove);
  return s;
}

std::string s3ObjectKey(const std::string& expanded) {
  std::string key = replaceAll(expanded, "\\", "/");
  // For example, "\dir\\f.txt" becomes "/dir//f.txt", then "/dir/f.txt", and then "dir/f.txt" once
  // the leading slash is dropped.
  key = replaceAll(key, "//", "/");
  while (!key.empty() && key.front() == '/') key.erase(0, 1);
  return key;
}

std::string s3Text(int id, const std::vector<std::string>& inserts) {
  // Entry 0 is empty, so each id indexes its own text directly.
  static const char* const kTexts[] = {
      "",
      "The file %1!s! is uploaded to %2!s!:/%3!s! (%4!s! bytes in %5!s! seconds)",
      "Please enter your AWS Access Key and AWS Secret Key",
      "The bucket '%1!s!' is not found",
  };
  if (id < 1 || id > 3) return "";
  const std::string text = kTexts[id];
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    size_t end = i + 1;
    // Gathers the digits that follow a '%'. When text[i] is not '%', end stays at i + 1.
    while (text[i] == '%' && end < text.size() &&
           std::isdigit(static_cast<unsigned char>(text[end])))
      ++end;
    // Only "%N!s!" counts as an insert. A '%' followed by no digits or by no "!s!" is copied as it
    // stands.
    if (end > i + 1 && text.compare(end, 3, "!s!") == 0) {
      const size_t n = std::stoul(text.substr(i + 1, end - i - 1));
      // A slot number with no matching insert is dropped without any replacement.
      if (n >= 1 && n <= inserts.size()) out += inserts[n - 1];
      // Together with the loop's ++i, this skips past "!s!". For "%1!s!" starting at 0, end is 2,
      // i becomes 4 and the next character read is at 5.
      i = end + 2;
      continue;
    }
    out += text[i];
  }
  return out;
}

}  // namespace zt
