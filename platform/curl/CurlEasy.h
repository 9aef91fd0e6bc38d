#pragma once

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <string>

namespace zt::net {

// What every libcurl client of the system shares (the FTP component, the S3
// client): process-wide initialisation, owners for the handles and lists,
// TLS verification and the mapping of socket failures to the Windows-numbered
// codes the plug-ins classify. Any thread; a handle is used by one thread at
// a time.

// curl_global_init once per process; safe to call from any thread, any number
// of times.
void curlGlobalInit();

struct CurlHandleDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlHandle = std::unique_ptr<CURL, CurlHandleDeleter>;
// A new easy handle with the options every caller wants (no signals); null
// when libcurl cannot make one.
CurlHandle newCurlHandle();

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using UploadStream = std::unique_ptr<FILE, FileCloser>;
// A stream of its own over the file open at `fd`, at the file's start, for
// libcurl to read an upload from (a retry reads it from the start again); the
// caller keeps `fd`. Null, with errno set, when none can be made.
UploadStream uploadStream(int fd);

// An owned curl_slist.
class CurlList {
 public:
  CurlList() = default;
  ~CurlList() { curl_slist_free_all(list_); }
  CurlList(const CurlList&) = delete;
  CurlList& operator=(const CurlList&) = delete;
  void append(const std::string& line) { list_ = curl_slist_append(list_, line.c_str()); }
  curl_slist* get() const { return list_; }
  bool empty() const { return list_ == nullptr; }

 private:
  curl_slist* list_ = nullptr;
};

// Certificate and host-name checks on, or both off; `caFile` adds a trusted
// authority (empty: the system's only).
void setTlsVerification(CURL* c, bool verify, const std::string& caFile);

// The Windows socket error number for an errno of a failed connection or
// transfer (ECONNREFUSED 10061, ECONNRESET 10054, ...); 0 for one it has no
// number for.
int socketErrorCode(int osErrno);

// `path` URL-escaped level by level, so that "/" keeps separating them.
std::string escapePathLevels(CURL* c, const std::string& path);

// The error buffer's text when it has one, else libcurl's text for `code`.
std::string curlErrorText(CURLcode code, const char* errorBuffer);

}  // namespace zt::net
