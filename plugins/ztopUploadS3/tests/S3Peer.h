#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/PipedChild.h"
#include "tests/support/TestSupport.h"

namespace zt::test {

// s3rver with its buckets (the first is the one object() reads), on a free
// port of 127.0.0.1 for as long as the object lives. Its fixed account is
// S3RVER / S3RVER. A server that does not come up fails the test.
class S3Peer {
 public:
  explicit S3Peer(std::vector<std::string> buckets = {"uploads"});
  ~S3Peer();
  S3Peer(const S3Peer&) = delete;
  S3Peer& operator=(const S3Peer&) = delete;

  bool ready() const { return port_ != 0; }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
  // The stored object and its metadata, of the first bucket.
  std::string object(const std::string& key) const;
  std::string metadata(const std::string& key) const;
  // The lines s3rver logs for its answers ("...<path>?<query> <status> ...",
  // their first characters cut), from the last one read up to and including
  // the first that holds `text`; what came when none does within 10 s.
  std::vector<std::string> answersUntil(const std::string& text);

 private:
  TempDir dir_;
  std::vector<std::string> buckets_;
  std::unique_ptr<PipedChild> child_;
  int port_ = 0;
};

// tests/peers/s3_peer.py: an S3 server that computes the AWS Signature
// Version 4 of every request again with botocore's signer, for the one account
// `access` / `secret`, and refuses one that differs. On a free port of
// 127.0.0.1 for as long as the object lives; a server that does not come up
// (botocore missing) fails the test. One thread.
class SigningS3Peer {
 public:
  SigningS3Peer(const std::string& access, const std::string& secret,
                std::vector<std::string> buckets = {"uploads"});
  ~SigningS3Peer();
  SigningS3Peer(const SigningS3Peer&) = delete;
  SigningS3Peer& operator=(const SigningS3Peer&) = delete;

  bool ready() const { return port_ != 0; }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
  // The stored object of the first bucket, and whether there is one.
  std::string object(const std::string& key) const;
  bool holds(const std::string& key) const;
  // The answered requests so far, "METHOD TARGET STATUS" each.
  std::vector<std::string> requests() const;
  // The server's folder: "faults" steers it, "held" and "release" go with a
  // stall.
  std::string file(const std::string& name) const { return dir_.file("server/" + name); }

 private:
  TempDir dir_;
  std::vector<std::string> buckets_;
  std::unique_ptr<PipedChild> child_;
  int port_ = 0;
};

}  // namespace zt::test
