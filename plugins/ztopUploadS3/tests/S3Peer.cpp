/*
 * Starts and drives the S3 servers that the plug-in tests upload to: s3rver under S3Peer and a
 * Python signing server under SigningS3Peer. Each runs as a child process with its data in a
 * temporary folder. Each constructor learns the port from the child's output; a port of 0 marks a
 * server that did not come up, which ready() reports. Stored objects are read straight from the
 * server's data folder. s3rver's answer log is read line by line from its output pipe.
 */
#include "plugins/ztopUploadS3/tests/S3Peer.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace zt::test {

S3Peer::S3Peer(std::vector<std::string> buckets) : buckets_(std::move(buckets)) {
  const char* tool = std::getenv("ZT_S3RVER");
  if (!tool || !std::filesystem::exists(tool)) {
    ADD_FAILURE() << "s3rver is not installed (scripts/setup-deps installs it)";
    return;
  }
  // Port 0 lets s3rver pick a free port, which it then prints. Every listed bucket is made at
  // start.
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
  // The path follows s3rver's layout of its data folder: the bucket's folder, then the key with
  // s3rver's object suffix.
  const std::string stored = dir_.file("data/" + buckets_.front() + "/" + key + "._S3rver_object");
  std::string content;
  // The content is reread on each try, so the value returned is the one whose digest matched.
  eventually([&] {
    content = readFile(stored);
    const std::string digest = readFile(stored + ".md5");
    const QByteArray actual =
        QCryptographicHash::hash(QByteArray::fromRawData(content.data(), qsizetype(content.size())),
                                 QCryptographicHash::Md5)
            .toHex();
    // A missing or empty digest file means the object is not written yet, and never counts as a
    // match.
    return !digest.empty() && actual.toStdString() == digest;
  });
  return content;
}

std::vector<std::string> S3Peer::answersUntil(const std::string& text) {
  std::vector<std::string> lines;
  // Reads one log line at a time. An empty line, which comes when 10 s pass without output, also
  // ends the loop.
  while (child_) {
    lines.push_back(child_->readLine(10000));
    if (lines.back().empty() || lines.back().find(text) != std::string::npos) break;
  }
  return lines;
}

std::string S3Peer::metadata(const std::string& key) const {
  return readFile(dir_.file("data/" + buckets_.front() + "/" + key + "._S3rver_metadata.json"));
}

SigningS3Peer::SigningS3Peer(const std::string& access, const std::string& secret,
                             std::vector<std::string> buckets)
    : buckets_(std::move(buckets)) {
  // The script gets the server folder, the account and then the buckets as its arguments.
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   (sourceDir() / "tests/peers/s3_peer.py").string(),
                                   dir_.file("server"), access, secret};
  argv.insert(argv.end(), buckets_.begin(), buckets_.end());
  child_ = std::make_unique<PipedChild>(argv);
  const std::string line = child_->readLine(30000);
  // The script's first line must be "READY <port>". Anything else leaves port_ at 0 and fails the
  // test with that line.
  if (line.rfind("READY ", 0) == 0) port_ = std::stoi(line.substr(6));
  if (port_ <= 0)
    ADD_FAILURE() << "the signing S3 peer did not start (python3-botocore?): " << line;
}

SigningS3Peer::~SigningS3Peer() {
  if (child_) child_->finish(5000);
}

// The peer renames an object into place once it is whole.
std::string SigningS3Peer::object(const std::string& key) const {
  return readFile(dir_.file("server/" + buckets_.front() + "/" + key));
}

bool SigningS3Peer::holds(const std::string& key) const {
  return std::filesystem::is_regular_file(dir_.file("server/" + buckets_.front() + "/" + key));
}

std::vector<std::string> SigningS3Peer::requests() const {
  std::vector<std::string> lines;
  std::ifstream in(dir_.file("server/requests"));
  // One line per answered request, in the order the server wrote them.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace zt::test
