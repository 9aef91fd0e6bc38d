#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace zt::s3 {

// Where and as whom an S3 client talks.
struct S3Settings {
  std::string accessKey;
  std::string secretKey;
  // Host, with ":port" where it is not the scheme's.
  std::string endpoint;
  bool ssl = true;
  // Empty: taken from an AWS endpoint's name, else "us-east-1".
  std::string region;
  int sendBufferSize = 0;  // 0: libcurl's own
  // Files larger than this go up in parts, smaller ones in one streamed PUT.
  int64_t multipartAbove = kSinglePutLimit;

  // The largest object S3 takes in one PUT.
  static constexpr int64_t kSinglePutLimit = int64_t{5} << 30;
};

// Reports of an upload: the percentage done, and named facts ("Endpoint").
struct S3Progress {
  std::function<void(int percent)> percentDone;
  std::function<void(const std::string& name, const std::string& value)> info;
};

// An S3 or S3-compatible endpoint over HTTP(S), every request signed with
// AWS Signature Version 4 by libcurl. Objects are put whole, streamed from the
// file, or in parts when they are too large for one PUT. One object per upload
// or listing, on one thread.
class S3Client {
 public:
  explicit S3Client(S3Settings settings);

  // Uploads the file open at `localFd` (read from its start; the caller keeps
  // the descriptor) as `key` in `bucket`; `localPath` names it in messages.
  // False with lastError() set.
  bool uploadFile(int localFd, const std::string& localPath, const std::string& contentType,
                  const std::string& bucket, const std::string& key,
                  const S3Progress& progress = {});
  // The names of the account's buckets, in the reply's order.
  bool listBuckets(std::vector<std::string>& names);

  const std::string& lastError() const { return lastError_; }

  // The size of each part of a multipart upload of `size` bytes: 16 MiB, or
  // more where S3's 10,000 parts would not hold the file.
  static int64_t partSizeFor(int64_t size);
  static constexpr int64_t kPartSize = 16 * 1024 * 1024;
  static constexpr int64_t kMaxParts = 10000;

 private:
  struct Reply {
    long status = 0;
    std::string body;
    std::string etag;
  };
  std::string objectUrl(const std::string& bucket, const std::string& key,
                        const std::string& query) const;
  // One signed request; `upload` names a file range to send as the body.
  bool request(const std::string& method, const std::string& url, const std::string& body,
               FILE* upload, int64_t offset, int64_t length, const S3Progress* progress,
               int64_t progressBase, int64_t progressTotal, Reply& reply);
  bool failFromReply(const std::string& what, const Reply& reply);
  // Aborts the multipart uploads of `key` that were started and never
  // completed nor aborted; nothing when the server lists none.
  void abortUnfinishedUploads(const std::string& bucket, const std::string& key);
  // The content type is already in contentType_.
  bool putMultipart(FILE* file, int64_t size, const std::string& bucket, const std::string& key,
                    const S3Progress& progress);

  S3Settings settings_;
  // The Content-Type header of the next request (none when empty).
  std::string contentType_;
  std::string lastError_;
};

// How old an unfinished multipart upload must be before an upload of the same
// key aborts it as left behind by a process that is gone.
constexpr long kAbandonedUploadSeconds = 24 * 60 * 60;

// The ids of the uploads of exactly `key` started before `startedBefore` in a
// reply that lists multipart uploads; none when the text is no such list.
std::vector<std::string> unfinishedUploadIds(const std::string& xml, const std::string& key,
                                             std::time_t startedBefore);

// The text content of every element `name` below the element `parent` of an
// XML document, in document order; false when the text is no XML.
bool xmlElementTexts(const std::string& xml, const std::string& parent, const std::string& name,
                     std::vector<std::string>& out);

}  // namespace zt::s3
