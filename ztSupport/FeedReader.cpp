/*
 * Reads the newest item of a news feed and turns it into the date and line the start page stores.
 * readCurrentBlog downloads the feed, takes its first item and derives a year-month-day text with
 * feedDateText. It compares that text with the caller's stored date. Only a readable date that
 * differs replaces the stored one and fills out with feedEntryText's line.
 */
#include "ztSupport/FeedReader.h"

#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "ztLib/Text.h"

namespace zt {

namespace {

constexpr size_t kTitleCodePoints = 100;
constexpr size_t kEntryBytes = 199;
constexpr size_t kDateBuffer = 9;
constexpr size_t kOutBuffer = 200;

int monthNumber(const std::string& token) {
  static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
  // Tokens shorter than three characters and any unmatched prefix give 0, which feedDateText
  // treats as unreadable.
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
  // A first token that is not all digits is taken as the day's name and skipped; day, month and
  // year must be the next three tokens.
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
  // The dots are added only when the title was cut. The whole line is then cut to 199 bytes, which
  // can shorten the link.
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
  // The stored date is read as at most 8 bytes, up to its first zero byte. An equal date means
  // nothing new.
  if (itemDate == std::string(date, strnlen(date, kDateBuffer - 1))) return 0;
  copyToBuffer(itemDate, date, kDateBuffer);
  copyToBuffer(feedEntryText(item), out, kOutBuffer);
  return 1;
}

}  // namespace zt
