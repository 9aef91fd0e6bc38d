/*
 * Uploads local files to an S3 or S3-compatible endpoint and lists its buckets, using libcurl's
 * SigV4 signing for each request and libxml2 to read the XML replies. uploadFile either streams
 * the file in one PUT or hands it to putMultipart, which aborts stale uploads of the key, starts
 * an upload, PUTs each part from the same FILE at its offset, and then completes the upload or
 * aborts it. Every HTTP exchange goes through request, which builds a fresh handle and fills a
 * Reply with status, body and ETag. Two members carry state between calls: contentType_ sets the
 * next request's Content-Type, and lastError_ holds the message of the latest failure.
 */
#include "platform/s3/S3Client.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/curl/CurlEasy.h"

namespace zt::s3 {

namespace {

// The source of a request body: when text is set, the string is sent from textAt on; otherwise
// `left` bytes are read from the file's current position.
struct Body {
  FILE* file = nullptr;
  int64_t left = 0;
  const std::string* text = nullptr;
  size_t textAt = 0;
};

// libcurl's read callback. It returns at most size*count bytes. For a string it returns 0 once
// textAt reaches the end, which ends the body.
size_t readBody(char* buffer, size_t size, size_t count, void* data) {
  auto* b = static_cast<Body*>(data);
  size_t room = size * count;
  if (b->text) {
    const size_t n = std::min(room, b->text->size() - b->textAt);
    std::memcpy(buffer, b->text->data() + b->textAt, n);
    b->textAt += n;
    return n;
  }
  // Clipping to `left` keeps a part from reading into the next one: with 100 bytes left and 16384
  // of room, only 100 are read.
  if (static_cast<int64_t>(room) > b->left) room = static_cast<size_t>(b->left);
  const size_t n = std::fread(buffer, 1, room, b->file);
  // A file that ends before its range does aborts the transfer instead of ending the body early.
  if (n == 0 && room > 0) return CURL_READFUNC_ABORT;
  b->left -= static_cast<int64_t>(n);
  return n;
}

// Returning the full count tells libcurl that every byte of the reply body was taken.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The header callback sees each header line in turn. An ETag line, matched without regard to case,
// has its leading blanks and trailing CR, LF and blanks cut, and quotes are kept. A later ETag
// line replaces an earlier one.
size_t header(char* data, size_t size, size_t count, void* out) {
  std::string line(data, size * count);
  if (line.size() > 5 && strncasecmp(line.c_str(), "etag:", 5) == 0) {
    std::string v = line.substr(5);
    while (!v.empty() && (v.front() == ' ')) v.erase(0, 1);
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ')) v.pop_back();
    *static_cast<std::string*>(out) = v;
  }
  return size * count;
}

// `base` is the number of bytes that earlier requests of the same file sent, `total` is the file's
// size, and `last` is the percentage last reported.
struct ProgressState {
  const S3Progress* progress;
  int64_t base;
  int64_t total;
  int last = -1;
};

// Only the upload count is used. For a part at base 32 MiB of a 64 MiB file, with 16 MiB of it
// sent, (48 MiB * 100) / 64 MiB gives 75. Each percentage is reported once per request, and
// returning 0 lets the transfer go on.
int onProgress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto* p = static_cast<ProgressState*>(data);
  if (!p->progress || !p->progress->percentDone || p->total <= 0) return 0;
  const int percent = static_cast<int>((p->base + ulnow) * 100 / p->total);
  if (percent != p->last) {
    p->last = percent;
    p->progress->percentDone(percent);
  }
  return 0;
}

std::string regionOf(const S3Settings& s) {
  if (!s.region.empty()) return s.region;
  // s3.<region>.amazonaws.com and s3-<region>.amazonaws.com name their region.
  const std::string host = s.endpoint.substr(0, s.endpoint.find(':'));
  // Example: "s3.eu-west-1.amazonaws.com:443" loses its port, ".amazonaws.com" is found at 12, and
  // the 9 bytes from 3 give "eu-west-1". "s3.amazonaws.com" has aws == 2, so it falls through to
  // the default.
  const size_t aws = host.find(".amazonaws.com");
  if (aws != std::string::npos && host.rfind("s3", 0) == 0 && aws > 3) {
    const std::string region = host.substr(3, aws - 3);
    // A name with more labels between "s3" and ".amazonaws.com" holds a dot and is not taken as a
    // region.
    if (region.find('.') == std::string::npos) return region;
  }
  return "us-east-1";
}

// Escapes the characters that matter in element text. ETags arrive quoted, so "\"abc\"" becomes
// "&quot;abc&quot;".
std::string xmlEscape(const std::string& s) {
  std::string out;
  for (char ch : s) {
    if (ch == '&')
      out += "&amp;";
    else if (ch == '<')
      out += "&lt;";
    else if (ch == '>')
      out += "&gt;";
    else if (ch == '"')
      out += "&quot;";
    else
      out += ch;
  }
  return out;
}

using XmlDocument = std::unique_ptr<xmlDoc, void (*)(xmlDoc*)>;

// A server's reply as XML, read without the network; null for another text.
XmlDocument parseReply(const std::string& xml) {
  // XML_PARSE_NONET stops the parser from loading anything over the network, and the other two
  // flags silence libxml's own messages. A text that does not parse yields a null document, and
  // xmlFreeDoc frees a parsed one when it leaves scope.
  return XmlDocument(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "reply.xml", nullptr,
                                   XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
                     xmlFreeDoc);
}

// The text inside an element, its children's included.
std::string nodeText(xmlNode* node) {
  // xmlNodeGetContent returns an allocated copy, freed here; a null result becomes an empty
  // string.
  xmlChar* text = xmlNodeGetContent(node);
  std::string out = text ? reinterpret_cast<const char*>(text) : "";
  xmlFree(text);
  return out;
}

// Walks `node`, its siblings and their descendants. `inside` turns true below any element named
// `parent` and stays true deeper down. A matching `name` element gives its text and is not
// searched further. With parent "Error" and name "Code", a Code outside every Error element is
// skipped.
void collectTexts(xmlNode* node, const std::string& parent, const std::string& name, bool inside,
                  std::vector<std::string>& out) {
  for (xmlNode* n = node; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    const std::string tag = reinterpret_cast<const char*>(n->name);
    if (inside && tag == name) {
      out.push_back(nodeText(n));
      continue;
    }
    collectTexts(n->children, parent, name, inside || tag == parent, out);
  }
}

}  // namespace

// Appends to `out` and never clears it. Well-formed XML with no match still returns true, with
// `out` unchanged. An empty `parent` matches `name` anywhere.
bool xmlElementTexts(const std::string& xml, const std::string& parent, const std::string& name,
                     std::vector<std::string>& out) {
  const XmlDocument doc = parseReply(xml);
  if (!doc) return false;
  collectTexts(xmlDocGetRootElement(doc.get()), parent, name, parent.empty(), out);
  return true;
}

namespace {

// Looks only at direct children: the first match wins, and a missing child gives an empty string.
std::string childText(xmlNode* parent, const char* name) {
  for (xmlNode* n = parent->children; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE || std::strcmp(reinterpret_cast<const char*>(n->name), name)) {
      continue;
    }
    return nodeText(n);
  }
  return {};
}

// "2026-01-01T00:00:00.000Z" as S3 gives an upload's start; -1 for another text.
std::time_t utcTime(const std::string& text) {
  std::tm tm{};
  int end = 0;
  // The %n conversion stores how many bytes were read and is not counted in the 6. For
  // "2026-01-01T00:00:00.000Z", end is 19, and the first byte after ".000" is the 'Z' at 23.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &end) != 6) {
    return -1;
  }
  // Fractions of a second, then the zone, which S3 always gives as UTC.
  const size_t zone = text.find_first_not_of("0123456789.", static_cast<size_t>(end));
  if (zone == std::string::npos || text[zone] != 'Z') return -1;
  // struct tm counts years from 1900 and months from 0.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // timegm reads the fields as UTC, whatever the local zone is.
  return ::timegm(&tm);
}

// Recurses through every element that is not Upload. An Upload counts only if its Key matches
// exactly, since a prefix listing also returns longer keys, its id is not empty, its start time
// parses, and it started strictly before the cutoff.
void collectUploads(xmlNode* node, const std::string& key, std::time_t startedBefore,
                    std::vector<std::string>& out) {
  for (xmlNode* n = node; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    if (std::strcmp(reinterpret_cast<const char*>(n->name), "Upload") != 0) {
      collectUploads(n->children, key, startedBefore, out);
      continue;
    }
    const std::time_t started = utcTime(childText(n, "Initiated"));
    const std::string id = childText(n, "UploadId");
    if (childText(n, "Key") == key && !id.empty() && started >= 0 && started < startedBefore) {
      out.push_back(id);
    }
  }
}

}  // namespace

std::vector<std::string> unfinishedUploadIds(const std::string& xml, const std::string& key,
                                             std::time_t startedBefore) {
  std::vector<std::string> out;
  const XmlDocument doc = parseReply(xml);
  // A reply that does not parse gives no ids.
  if (doc) collectUploads(xmlDocGetRootElement(doc.get()), key, startedBefore, out);
  return out;
}

S3Client::S3Client(S3Settings settings) : settings_(std::move(settings)) {}

// Builds a path-style URL: scheme, endpoint, "/bucket/", then the key. An empty bucket and key
// give "/" for the bucket list. The query is appended as given, so callers escape it and put it in
// order.
std::string S3Client::objectUrl(const std::string& bucket, const std::string& key,
                                const std::string& query) const {
  net::CurlHandle tmp = net::newCurlHandle();
  std::string url = std::string(settings_.ssl ? "https://" : "http://") + settings_.endpoint + "/";
  if (!bucket.empty()) url += net::escapePathLevels(tmp.get(), bucket) + "/";
  url += net::escapePathLevels(tmp.get(), key);
  if (!query.empty()) url += "?" + query;
  return url;
}

// Returns false only when the transfer itself fails, with lastError_ set. Any HTTP status counts
// as success here and is left in reply.status for the caller to judge. The reply's body and ETag
// are appended to or overwritten.
bool S3Client::request(const std::string& method, const std::string& url, const std::string& text,
                       FILE* upload, int64_t offset, int64_t length, const S3Progress* progress,
                       int64_t progressBase, int64_t progressTotal, Reply& reply) {
  net::CurlHandle h = net::newCurlHandle();
  if (!h) {
    lastError_ = "libcurl cannot make a handle";
    return false;
  }
  CURL* c = h.get();
  char error[CURL_ERROR_SIZE] = {};
  // "aws:amz:REGION:s3" gives libcurl the provider, region and service to sign for, and USERPWD
  // gives the key pair.
  const std::string sigv4 = "aws:amz:" + regionOf(settings_) + ":s3";
  const std::string user = settings_.accessKey + ":" + settings_.secretKey;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_AWS_SIGV4, sigv4.c_str());
  curl_easy_setopt(c, CURLOPT_USERPWD, user.c_str());
  net::setTlsVerification(c, true, "");
  net::CurlList headers;
  // The body is not hashed into the signature: a large file is read once.
  headers.append("x-amz-content-sha256: UNSIGNED-PAYLOAD");
  // No "Expect:" to switch 100-continue off: libcurl signs every header of
  // this list, that one too, with no value, and never sends it, so that a
  // server that checks the signature against what arrives refuses each
  // request. The one libcurl adds for a large body is not signed.
  Body body;
  if (method == "PUT" || method == "POST") {
    if (upload) {
      // The same FILE serves every part, so each request seeks to its own offset first.
      if (fseeko(upload, offset, SEEK_SET) != 0) {
        lastError_ = std::string("Cannot read the file: ") + std::strerror(errno);
        return false;
      }
      body.file = upload;
      body.left = length;
    } else {
      body.text = &text;
      // A string body's size replaces the `length` argument.
      length = static_cast<int64_t>(text.size());
    }
    // UPLOAD makes libcurl send a PUT with the read callback as body; CUSTOMREQUEST only renames
    // the method to POST. INFILESIZE sets Content-Length.
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    if (method == "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "POST");
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &readBody);
    curl_easy_setopt(c, CURLOPT_READDATA, &body);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(length));
  } else if (method != "GET") {
    // For methods such as DELETE, only the method name changes and no body is sent.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (!contentType_.empty()) headers.append("Content-Type: " + contentType_);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (settings_.sendBufferSize > 0)
    curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(settings_.sendBufferSize));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &reply.etag);
  // `state` lives on this stack frame until curl_easy_perform returns, which is as long as the
  // callback uses it.
  ProgressState state{progress, progressBase, progressTotal};
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &state);
  // Connecting may take 60 s; a transfer slower than 1 byte/s for 120 s is given up.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 60L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 120L);
  const CURLcode r = curl_easy_perform(c);
  if (r != CURLE_OK) {
    lastError_ = net::curlErrorText(r, error);
    return false;
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  return true;
}

// Always returns false so that callers can return its result. It gives, for example, "Upload of a
// failed: HTTP 403 AccessDenied: Access Denied", taking the first Code and Message under Error.
bool S3Client::failFromReply(const std::string& what, const Reply& reply) {
  std::vector<std::string> code, message;
  xmlElementTexts(reply.body, "Error", "Code", code);
  xmlElementTexts(reply.body, "Error", "Message", message);
  lastError_ = what + ": HTTP " + std::to_string(reply.status);
  if (!code.empty()) lastError_ += " " + code.front();
  if (!message.empty()) lastError_ += ": " + message.front();
  return false;
}

bool S3Client::uploadFile(int localFd, const std::string& localPath, const std::string& contentType,
                          const std::string& bucket, const std::string& key,
                          const S3Progress& progress) {
  const net::UploadStream file = net::uploadStream(localFd);
  struct stat st {};
  // Only regular files are taken. When fstat succeeded and errno is 0, EISDIR is reported.
  if (!file || fstat(fileno(file.get()), &st) != 0 || !S_ISREG(st.st_mode)) {
    lastError_ = "Cannot open " + localPath + ": " + std::strerror(errno ? errno : EISDIR);
    return false;
  }
  if (progress.info) progress.info("Endpoint", settings_.endpoint);
  // The type stays in contentType_ for the single PUT or for the request that starts a multipart
  // upload.
  contentType_ = contentType;
  // One PUT is one request for the server to store, where parts are stored
  // and then copied into the object again.
  if (st.st_size > settings_.multipartAbove)
    return putMultipart(file.get(), st.st_size, bucket, key, progress);
  Reply reply;
  const std::string what = "Upload of " + key + " failed";
  if (!request("PUT", objectUrl(bucket, key, ""), "", file.get(), 0, st.st_size, &progress, 0,
               st.st_size, reply)) {
    lastError_ = what + ": " + lastError_;
    return false;
  }
  // Any status but 200 is a failure, even another 2xx.
  if (reply.status != 200) return failFromReply(what, reply);
  return true;
}

void S3Client::abortUnfinishedUploads(const std::string& bucket, const std::string& key) {
  // The listing and the aborts send no Content-Type, and the caller's type is restored at the end.
  const std::string type = contentType_;
  contentType_.clear();
  net::CurlHandle esc = net::newCurlHandle();
  char* e = curl_easy_escape(esc.get(), key.c_str(), static_cast<int>(key.size()));
  // The query in the order the signature sorts it.
  const std::string query = std::string("prefix=") + (e ? e : "") + "&uploads=";
  curl_free(e);
  Reply list;
  if (request("GET", objectUrl(bucket, "", query), "", nullptr, 0, 0, nullptr, 0, 0, list) &&
      list.status == 200) {
    // Another process may be sending this key right now: only an upload far
    // older than any that is still running counts as left behind.
    const std::time_t before = std::time(nullptr) - kAbandonedUploadSeconds;
    for (const std::string& uploadId : unfinishedUploadIds(list.body, key, before)) {
      char* id = curl_easy_escape(esc.get(), uploadId.c_str(), static_cast<int>(uploadId.size()));
      Reply aborted;
      // The result of each abort is ignored.
      request("DELETE", objectUrl(bucket, key, std::string("uploadId=") + (id ? id : "")), "",
              nullptr, 0, 0, nullptr, 0, 0, aborted);
      curl_free(id);
    }
  }
  // A server that lists no uploads is no failure of this one.
  lastError_.clear();
  contentType_ = type;
}

bool S3Client::putMultipart(FILE* file, int64_t size, const std::string& bucket,
                            const std::string& key, const S3Progress& progress) {
  // What a process killed during an earlier upload of this key left stays
  // stored, and paid for, until it is aborted.
  abortUnfinishedUploads(bucket, key);
  Reply start;
  // This request still carries the object's content type set by uploadFile.
  if (!request("POST", objectUrl(bucket, key, "uploads="), "", nullptr, 0, 0, nullptr, 0, 0, start))
    return false;
  std::vector<std::string> ids;
  if (start.status != 200 ||
      !xmlElementTexts(start.body, "InitiateMultipartUploadResult", "UploadId", ids) || ids.empty())
    return failFromReply("Multipart upload of " + key + " could not start", start);
  const std::string id = ids.front();
  net::CurlHandle esc = net::newCurlHandle();
  // The id is escaped once and reused in every part, complete and abort query.
  char* e = curl_easy_escape(esc.get(), id.c_str(), static_cast<int>(id.size()));
  const std::string idQuery = std::string("uploadId=") + (e ? e : "");
  curl_free(e);
  // Parts carry no content type; the object gets it when the upload starts.
  contentType_.clear();
  std::string done = "<CompleteMultipartUpload>";
  bool ok = true;
  int part = 1;
  // For a 100 MiB file with 16 MiB parts, the loop sends parts 1 to 7, the last one 4 MiB long.
  const int64_t partSize = partSizeFor(size);
  for (int64_t at = 0; at < size; at += partSize, ++part) {
    const int64_t length = std::min(partSize, size - at);
    Reply r;
    const std::string q = "partNumber=" + std::to_string(part) + "&" + idQuery;
    const std::string what = "Part " + std::to_string(part) + " of " + key + " failed";
    // Progress counts from `at` out of the whole size, so the percentage runs across all parts.
    if (!request("PUT", objectUrl(bucket, key, q), "", file, at, length, &progress, at, size, r)) {
      lastError_ = what + ": " + lastError_;
      ok = false;
      break;
    }
    if (r.status != 200) {
      ok = failFromReply(what, r);
      break;
    }
    // Parts are listed in ascending number, each with the ETag its PUT returned.
    done += "<Part><PartNumber>" + std::to_string(part) + "</PartNumber><ETag>" +
            xmlEscape(r.etag) + "</ETag></Part>";
  }
  if (ok) {
    done += "</CompleteMultipartUpload>";
    contentType_ = "application/xml";
    Reply r;
    ok = request("POST", objectUrl(bucket, key, idQuery), done, nullptr, 0, 0, nullptr, 0, 0, r);
    std::vector<std::string> errors;
    // A 200 reply that holds an Error element still counts as a failure.
    if (ok &&
        (r.status != 200 || (xmlElementTexts(r.body, "Error", "Code", errors) && !errors.empty())))
      ok = failFromReply("Multipart upload of " + key + " could not complete", r);
    if (ok) return true;
  }
  // What the server holds of the parts is given up.
  const std::string error = lastError_;
  contentType_.clear();
  Reply aborted;
  request("DELETE", objectUrl(bucket, key, idQuery), "", nullptr, 0, 0, nullptr, 0, 0, aborted);
  lastError_ = error;
  return false;
}

int64_t S3Client::partSizeFor(int64_t size) {
  constexpr int64_t kMiB = 1024 * 1024;
  // Rounds up to the MiB and never goes below kPartSize. For 200 GiB, 214748364800 / 10000 rounds
  // up to 21 MiB, and 21 MiB × 10000 parts holds the file.
  const int64_t needed = (size + kMaxParts - 1) / kMaxParts;
  return std::max(kPartSize, (needed + kMiB - 1) / kMiB * kMiB);
}

bool S3Client::listBuckets(std::vector<std::string>& names) {
  contentType_.clear();
  Reply r;
  // The content type is cleared first because a GET of the root sends none.
  if (!request("GET", objectUrl("", "", ""), "", nullptr, 0, 0, nullptr, 0, 0, r)) return false;
  if (r.status != 200) return failFromReply("Listing the buckets failed", r);
  // Only Name elements below Buckets are taken, and they are appended to `names`.
  if (!xmlElementTexts(r.body, "Buckets", "Name", names)) {
    lastError_ = "The bucket list is no XML";
    return false;
  }
  return true;
}

}  // namespace zt::s3
