#include "ztSupport/FeedReader.h"

#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "ztLib/Text.h"

namespace zt {

namespace {

constexpr size_t kTitleCodePoints = 100;
constexpr size_t kEntryBytes = 199;
constexpr size_t kDateBuffer = 9;
constexpr size_t kOutBuffer = 200;

void initLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    xmlInitParser();
  });
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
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
  return trim(text);
}

int monthNumber(const std::string& token) {
  static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
  if (token.size() < 3) return 0;
  const std::string head = toLowerAscii(token.substr(0, 3));
  for (int i = 0; i < 12; ++i) {
    if (head == kMonths[i]) return i + 1;
  }
  return 0;
}

bool allDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

FeedDownload downloadFeed(const std::string& url, const FeedLimits& limits, std::string& body,
                          std::string& error) {
  initLibraries();
  body.clear();
  error.clear();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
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
  // Plug-in and host threads call this: no signals for time-outs.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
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
  error = message[0] ? message : curl_easy_strerror(rc);
  body.clear();
  if (sink.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) return FeedDownload::kTooLarge;
  if (rc == CURLE_OPERATION_TIMEDOUT) return FeedDownload::kTimedOut;
  return FeedDownload::kFailed;
}

bool readFirstFeedItem(const std::string& xml, FeedItem& item) {
  initLibraries();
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

std::string feedDateText(const std::string& pubDate) {
  // "[Day,] DD Mon YYYY ...": the tokens as written, with no time-zone shift, so
  // the date is the one the feed shows.
  std::string cleaned = pubDate;
  for (char& ch : cleaned) {
    if (ch == ',' || ch == '\t') ch = ' ';
  }
  std::istringstream in(cleaned);
  std::vector<std::string> tokens;
  for (std::string t; in >> t;) tokens.push_back(t);
  size_t i = 0;
  if (i < tokens.size() && !allDigits(tokens[i])) ++i;  // the day's name
  if (i + 2 >= tokens.size()) return "";
  const std::string& dayText = tokens[i];
  const int month = monthNumber(tokens[i + 1]);
  const std::string& yearText = tokens[i + 2];
  if (!allDigits(dayText) || dayText.size() > 2 || month == 0 || !allDigits(yearText) ||
      (yearText.size() != 2 && yearText.size() != 4)) {
    return "";
  }
  const int day = std::stoi(dayText);
  int year = std::stoi(yearText);
  // Two-digit years as mail dates read them.
  if (yearText.size() == 2) year += year < 50 ? 2000 : 1900;
  if (day < 1 || day > 31 || year < 1) return "";
  char text[16];
  std::snprintf(text, sizeof(text), "%i%02i%02i", year, month, day);
  return text;
}

std::string feedEntryText(const FeedItem& item) {
  bool cut = false;
  std::string title = firstCodePoints(item.title, kTitleCodePoints, &cut);
  if (cut) title += "....";
  return cutToBytes(title + " - " + item.link, kEntryBytes);
}

unsigned char readCurrentBlog(char* date, char* out, const char* url, const FeedLimits& limits) {
  if (out) std::memset(out, 0, kOutBuffer);
  if (!date || !out || !url || !*url) return 0;
  std::string body, error;
  if (downloadFeed(url, limits, body, error) != FeedDownload::kOk) return 0;
  FeedItem item;
  if (!readFirstFeedItem(body, item)) return 0;
  // An item without a readable date cannot be told new.
  const std::string itemDate = feedDateText(item.pubDate);
  if (itemDate.empty()) return 0;
  if (itemDate == std::string(date, strnlen(date, kDateBuffer - 1))) return 0;
  copyToBuffer(itemDate, date, kDateBuffer);
  copyToBuffer(feedEntryText(item), out, kOutBuffer);
  return 1;
}

}  // namespace zt
