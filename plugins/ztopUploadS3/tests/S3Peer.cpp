#include "plugins/ztopUploadS3/tests/S3Peer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace zt::test {

S3Peer::S3Peer(std::vector<std::string> buckets) : buckets_(std::move(buckets)) {
  const char* tool = std::getenv("ZT_S3RVER");
  if (!tool || !std::filesystem::exists(tool)) {
    ADD_FAILURE() << "s3rver is not installed (scripts/setup-deps installs it)";
    return;
  }
  std::vector<std::string> argv = {tool, "-d", dir_.file("data"), "-a", "127.0.0.1", "-p", "0"};
  for (const std::string& b : buckets_) {
    argv.push_back("--configure-bucket");
    argv.push_back(b);
  }
  child_ = std::make_unique<PipedChild>(argv);
  for (int i = 0; i < 5 && port_ == 0; ++i) {
    const std::string line = child_->readLine(30000);
    const size_t at = line.find("listening on 127.0.0.1:");
    if (at != std::string::npos) port_ = std::stoi(line.substr(at + 23));
  }
  if (port_ == 0) ADD_FAILURE() << "s3rver did not start";
}

S3Peer::~S3Peer() {
  if (child_) child_->kill();
}

std::string S3Peer::object(const std::string& key) const {
  return readFile(dir_.file("data/" + buckets_.front() + "/" + key + "._S3rver_object"));
}

std::string S3Peer::metadata(const std::string& key) const {
  return readFile(dir_.file("data/" + buckets_.front() + "/" + key + "._S3rver_metadata.json"));
}

}  // namespace zt::test
