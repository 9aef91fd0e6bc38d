#include "platform/feed/FeedSource.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/curl/CurlEasy.h"

namespace zt {

namespace {

void initParser() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

struct DocDeleter {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct ParserDeleter {
  void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};

struct Sink {
  std::string* body;
  size_t maxBytes;
  bool tooLarge = false;
};

size_t writeBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  if (sink->body->size() + n > sink->maxBytes) {
    // Returning less than given ends the transfer at once.
    sink->tooLarge = true;
    return 0;
  }
  sink->body->append(data, n);
  return n;
}

// A feed that declares any entity is refused before the declaration can be
// used: no RSS feed needs one, and expanding them is how a small document
// grows into gigabytes.
void refuseEntityDeclaration(void* context, const xmlChar*, int, const xmlChar*, const xmlChar*,
                             xmlChar*) {
  auto* parser = static_cast<xmlParserCtxt*>(context);
  *static_cast<bool*>(parser->_private) = true;
  xmlStopParser(parser);
}

bool isElement(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && node->ns == nullptr &&
         std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

const xmlNode* firstChild(const xmlNode* parent, const char* name) {
  for (const xmlNode* n = parent->children; n; n = n->next) {
    if (isElement(n, name)) return n;
  }
  return nullptr;
}

// The element's own text and CDATA. Entity references are never followed.
std::string textOf(const xmlNode* element) {
  std::string text;
  if (!element) return text;
  for (const xmlNode* n = element->children; n; n = n->next) {
    if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && n->content) {
      text += reinterpret_cast<const char*>(n->content);
    }
  }
  const char* const kBlanks = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

FeedDownload downloadFeed(const std::string& url, const FeedLimits& limits, std::string& body,
                          std::string& error) {
  body.clear();
  error.clear();
  net::CurlHandle curl = net::newCurlHandle();
  if (!curl) {
    error = "cannot start a transfer";
    return FeedDownload::kFailed;
  }
  Sink sink{&body, limits.maxBytes};
  char message[CURL_ERROR_SIZE] = "";
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  net::setTlsVerification(c, true, "");
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, limits.timeoutMs);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, limits.connectTimeoutMs);
  // A declared length above the bound fails before the body comes.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
  // Every encoding libcurl can decode; the bound applies to the decoded bytes.
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Zentorra");

  const CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OK) return FeedDownload::kOk;
  error = net::curlErrorText(rc, message);
  body.clear();
  if (sink.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) return FeedDownload::kTooLarge;
  if (rc == CURLE_OPERATION_TIMEDOUT) return FeedDownload::kTimedOut;
  return FeedDownload::kFailed;
}

bool readFirstFeedItem(const std::string& xml, FeedItem& item) {
  initParser();
  item = FeedItem();
  std::unique_ptr<xmlParserCtxt, ParserDeleter> parser(xmlNewParserCtxt());
  if (!parser || !parser->sax || xml.size() > static_cast<size_t>(INT32_MAX)) return false;
  bool entityDeclared = false;
  parser->_private = &entityDeclared;
  parser->sax->entityDecl = refuseEntityDeclaration;
  // No NOENT (entities stay references), no DTDLOAD/DTDATTR/DTDVALID (no DTD is
  // read), NONET (nothing is fetched); errors are not printed into the host.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  std::unique_ptr<xmlDoc, DocDeleter> doc(xmlCtxtReadMemory(
      parser.get(), xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, options));
  if (!doc || entityDeclared || !parser->wellFormed) return false;

  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root) return false;
  const xmlNode* channel = firstChild(root, "channel");
  if (!channel) return false;
  const xmlNode* first = firstChild(channel, "item");
  if (!first) return false;
  item.title = textOf(firstChild(first, "title"));
  item.link = textOf(firstChild(first, "link"));
  item.pubDate = textOf(firstChild(first, "pubDate"));
  return true;
}

}  // namespace zt
