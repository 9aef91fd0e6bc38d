#include "plugins/ztopUploadS3/tests/S3Peer.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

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

// s3rver answers a PUT once it has read the body, which can be before its
// write of the object file has reached the disk; the digest it stores beside
// the object tells when the file is whole.
std::string S3Peer::object(const std::string& key) const {
  const std::string stored = dir_.file("data/" + buckets_.front() + "/" + key + "._S3rver_object");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const std::string content = readFile(stored);
    const std::string digest = readFile(stored + ".md5");
    const QByteArray actual =
        QCryptographicHash::hash(QByteArray::fromRawData(content.data(), qsizetype(content.size())),
                                 QCryptographicHash::Md5)
            .toHex();
    if ((!digest.empty() && actual.toStdString() == digest) || std::chrono::steady_clock::now() > deadline)
      return content;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<std::string> S3Peer::answersUntil(const std::string& text) {
  std::vector<std::string> lines;
  while (child_) {
    lines.push_back(child_->readLine(10000));
    if (lines.back().empty() || lines.back().find(text) != std::string::npos) break;
  }
  return lines;
}

std::string S3Peer::metadata(const std::string& key) const {
  return readFile(dir_.file("data/" + buckets_.front() + "/" + key + "._S3rver_metadata.json"));
}

}  // namespace zt::test
