/*
 * Matches folder entries for -find. parseCriteria turns the command words into a SearchCriteria
 * whose list starts with a TypeCriterion, followed by one filter, time or size criterion per word
 * pair. Time and size criteria call SearchEntry::info(), which reads attributes lazily and at most
 * once. Filter criteria go through pathMatchSpec, which hands each ';'-separated mask range to
 * matchMask.
 */
#include "tools/ztTrigger/SearchCriteria.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "platform/os/system/Clock.h"
#include "platform/os/system/Utf8.h"

namespace zt::trigger {

namespace {

char foldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The index after the UTF-8 sequence that starts at `i`, so that "?" takes a
// whole character. ASCII, nearly every byte of a path, is told here: the mask
// steps through every character of every path a search meets.
size_t nextCharacter(const std::string& s, size_t i) {
  if (static_cast<unsigned char>(s[i]) < 0x80) return i + 1;
  return i + os::utf8CodePointLength(s, i);
}

// One mask against the whole text, greedy with one backtrack point: linear in
// practice and never exponential.
bool matchMask(const std::string& text, const std::string& mask, size_t m, size_t end) {
  // starMask and starText remember the last '*' and where its run began; on a mismatch the mask
  // restarts after that star with the run one character longer. For "abcb" against "a*b", the
  // first 'b' matches at 1 with "cb" left over, so the run grows to "b", then "bc", and the last
  // 'b' ends text and mask together.
  size_t t = 0;
  size_t starMask = std::string::npos;
  size_t starText = 0;
  while (t < text.size()) {
    if (m < end && mask[m] == '*') {
      starMask = m++;
      starText = t;
    } else if (m < end && mask[m] == '?') {
      t = nextCharacter(text, t);
      ++m;
    } else if (m < end && foldAscii(mask[m]) == foldAscii(text[t])) {
      ++t;
      ++m;
    } else if (starMask != std::string::npos) {
      m = starMask + 1;
      starText = nextCharacter(text, starText);
      t = starText;
    } else {
      return false;
    }
  }
  while (m < end && mask[m] == '*') ++m;
  return m == end;
}

// Anything but m, c or r (parseTimeWord lets only 's' through) takes the later of write and
// creation time.
int64_t selectedTime(const os::FileInfo& info, char selector) {
  switch (selector) {
    case 'm':
      return info.lastWrite.seconds;
    case 'c':
      return info.creation.seconds;
    case 'r':
      return info.lastAccess.seconds;
    default:
      return std::max(info.lastWrite.seconds, info.creation.seconds);
  }
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// "+older"/"-older" (base 6) and "+younger"/"-younger" (base 8), each with an
// optional selector letter.
bool parseTimeWord(std::string word, size_t base, char& selector) {
  // A bare word gets the default 's': "+older" (6 characters) becomes "+olders", while
  // "-youngerms" (10, not 9) is refused.
  if (word.size() == base) word += 's';
  if (word.size() != base + 1) return false;
  selector = word.back();
  return selector == 'm' || selector == 'c' || selector == 'r' || selector == 's';
}

}  // namespace

const os::FileInfo* SearchEntry::info() const {
  // tried_ makes a failed read final too, so an unreadable entry costs one call however many
  // criteria ask.
  if (!tried_) {
    tried_ = true;
    os::FileInfo read;
    if (read_ && (*read_)(read)) info_ = read;
  }
  return info_ ? &*info_ : nullptr;
}

bool FilterCriterion::match(const SearchEntry& entry) const {
  return pathMatchSpec(entry.path(), pattern_) == positive_;
}

bool TimeCriterion::match(const SearchEntry& entry) const {
  const os::FileInfo* info = entry.info();
  // An unreadable entry fails before positive_ is applied, so a "-older" word does not pass it
  // either.
  if (!info) return false;
  const int64_t t = selectedTime(*info, selector_);
  const bool result = older_ ? t < stamp_ : t >= stamp_;
  return result == positive_;
}

bool SizeCriterion::match(const SearchEntry& entry) const {
  // Tested before info(), so a folder never causes a read.
  if (entry.isDirectory()) return false;
  const os::FileInfo* info = entry.info();
  if (!info) return false;
  const int64_t size = static_cast<int64_t>(info->size);
  const bool result = smaller_ ? size < count_ : size >= count_;
  return result == positive_;
}

std::optional<int64_t> parseByteCount(const std::string& text) {
  // A leading digit prefix alone ("10k" as 10, "x" as 0) would select files
  // the user never meant, for a task that may move or delete them.
  const char* begin = text.data();
  const char* end = begin + text.size();
  // from_chars takes a '-' but not a '+', so the '+' is skipped here. "" and "+" leave begin ==
  // end and are refused, as are overflow and trailing characters.
  if (begin != end && *begin == '+') ++begin;
  int64_t count = 0;
  const auto [stop, ec] = std::from_chars(begin, end, count);
  if (ec != std::errc() || stop != end || begin == end) return std::nullopt;
  return count;
}

std::optional<int64_t> parseTimeStamp(const std::string& text) {
  std::string s = text;
  // Eight digits plus six zeros make exactly 14, and longer input is cut. "2020010" stays at 13
  // and is refused on the next line.
  if (s.size() != 14) s = (s + "000000").substr(0, 14);
  if (s.size() != 14) return std::nullopt;
  // "2024-01-01" would read as a date of another month (the parts "-0" and
  // "1-" as 0 and 1) and select files the user never meant.
  if (s.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  auto part = [&s](size_t at, size_t n) {
    return static_cast<int>(std::strtol(s.substr(at, n).c_str(), nullptr, 10));
  };
  os::LocalTime lt;
  lt.year = part(0, 4);
  lt.month = part(4, 2);
  lt.day = part(6, 2);
  lt.hour = part(8, 2);
  lt.minute = part(10, 2);
  lt.second = part(12, 2);
  return os::fromLocalTime(lt).seconds;
}

bool parseCriteria(const std::vector<std::string>& words, SearchCriteria& out, std::string& echo,
                   std::string& error) {
  SearchCriteria criteria;
  // Pushed first and kept by reference, so a "-dirs" anywhere among the words still changes it.
  auto type = std::make_unique<TypeCriterion>();
  TypeCriterion& typeCriterion = *type;
  criteria.list.push_back(std::move(type));
  echo = "Parsing search criteria\n";
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // Every word that reaches here is echoed; values are taken by ++i below and never reach this
    // line.
    echo += word + "\n";
    if (word == "-sub") {
      criteria.recurse = true;
      continue;
    }
    if (word == "-dirs") {
      typeCriterion.setFolders();
      continue;
    }
    // Checked before the word's name, so "-sub bogus" reports a missing value rather than a bad
    // argument.
    if (i + 1 == words.size()) {
      error = "sub-parameter needed\n";
      return false;
    }
    const std::string& value = words[++i];
    const bool positive = word[0] == '+';
    char selector = 's';
    if (word == "+filter" || word == "-filter") {
      criteria.list.push_back(std::make_unique<FilterCriterion>(value, positive));
    } else if (startsWith(word, "+older") || startsWith(word, "-older") ||
               startsWith(word, "+younger") || startsWith(word, "-younger")) {
      const bool older = word[1] == 'o';
      if (!parseTimeWord(word, older ? 6 : 8, selector)) {
        error = "invalid search\n";
        return false;
      }
      const std::optional<int64_t> stamp = parseTimeStamp(value);
      if (!stamp) {
        error = "invalid timestamp\n";
        return false;
      }
      criteria.list.push_back(std::make_unique<TimeCriterion>(older, selector, *stamp, positive));
    } else if (word == "+smaller" || word == "-smaller" || word == "+bigger" || word == "-bigger") {
      const std::optional<int64_t> count = parseByteCount(value);
      if (!count) {
        error = "invalid byte count\n";
        return false;
      }
      criteria.list.push_back(std::make_unique<SizeCriterion>(word[1] == 's', *count, positive));
    } else {
      error = "bad search argument\n";
      return false;
    }
  }
  out = std::move(criteria);
  return true;
}

bool pathMatchSpec(const std::string& path, const std::string& spec) {
  if (spec == "*.*") return true;
  size_t at = 0;
  while (at < spec.size()) {
    while (at < spec.size() && spec[at] == ' ') ++at;
    // Blanks before a mask have been skipped, but those after it stay part of it: "*.doc " needs a
    // trailing blank in the path.
    size_t end = spec.find(';', at);
    if (end == std::string::npos) end = spec.size();
    if (matchMask(path, spec, at, end)) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace zt::trigger
