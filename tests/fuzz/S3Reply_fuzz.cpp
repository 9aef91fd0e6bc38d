// XML replies of an S3 server: error codes and messages, bucket lists and
// the upload id of a multipart upload.
#include <string>
#include <vector>

#include "platform/s3/S3Client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string xml(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> out;
  (void)zt::s3::xmlElementTexts(xml, "Error", "Code", out);
  (void)zt::s3::xmlElementTexts(xml, "Bucket", "Name", out);
  (void)zt::s3::xmlElementTexts(xml, "", "UploadId", out);
  return 0;
}
