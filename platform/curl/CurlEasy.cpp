/*
 * Shared libcurl plumbing: a once-only global initialisation that newCurlHandle runs before every
 * handle it makes, an upload stream over a duplicate of the caller's descriptor, the TLS switches,
 * an errno-to-socket-number table and per-level URL escaping.
 */
#include "platform/curl/CurlEasy.h"

#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace zt::net {

UploadStream uploadStream(int fd) {
  // Rewinds the file offset, which the duplicate made below shares, so the upload starts at byte 0
  // however far `fd` was read.
  if (::lseek(fd, 0, SEEK_SET) != 0) return nullptr;
  // A descriptor of its own lets closing the stream leave `fd` open; it is closed here by hand
  // when fdopen fails.
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return nullptr;
  UploadStream stream(::fdopen(own, "rb"));
  if (!stream) ::close(own);
  return stream;
}

void curlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

CurlHandle newCurlHandle() {
  curlGlobalInit();
  CurlHandle h(curl_easy_init());
  if (h) curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
  return h;
}

void setTlsVerification(CURL* c, bool verify, const std::string& caFile) {
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
  // 2 makes libcurl check the certificate's name against the host; 0 turns that check off.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
  if (!caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, caFile.c_str());
}

int socketErrorCode(int osErrno) {
  switch (osErrno) {
    case ENETDOWN:
      return 10050;
    case ENETUNREACH:
      return 10051;
    case ENETRESET:
      return 10052;
    case ECONNABORTED:
      return 10053;
    case ECONNRESET:
    case EPIPE:
      return 10054;
    case ETIMEDOUT:
      return 10060;
    case ECONNREFUSED:
      return 10061;
    case EHOSTDOWN:
      return 10064;
    case EHOSTUNREACH:
      return 10065;
    default:
      return 0;
  }
}

// curl_easy_escape would turn '/' into %2F, so each level is escaped alone: "a b/c" gives
// "a%20b/c", and "/x" keeps its leading empty level as "/x".
std::string escapePathLevels(CURL* c, const std::string& path) {
  std::string out;
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    const std::string level =
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (char* e = curl_easy_escape(c, level.c_str(), static_cast<int>(level.size()))) {
      out += e;
      curl_free(e);
    }
    if (slash == std::string::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

std::string curlErrorText(CURLcode code, const char* errorBuffer) {
  if (errorBuffer && *errorBuffer) return errorBuffer;
  return curl_easy_strerror(code);
}

}  // namespace zt::net
