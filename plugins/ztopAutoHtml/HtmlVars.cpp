#include "plugins/ztopAutoHtml/HtmlVars.h"

#include <cstdio>

#include "platform/os/Utf8.h"

namespace zt {
namespace {

// Every occurrence of `pattern` in `text` replaced, left to right, the
// replacements not searched again. False when the result would pass `limit`
// bytes (the text is then left as it was).
bool replaceEvery(std::string& text, const std::string& pattern, const std::string& value,
                  size_t limit, bool& replaced) {
  size_t at = text.find(pattern);
  if (at == std::string::npos) return true;
  std::string out;
  size_t from = 0;
  for (; at != std::string::npos; at = text.find(pattern, from)) {
    out.append(text, from, at - from);
    out += value;
    from = at + pattern.size();
    if (out.size() > limit) return false;
  }
  out.append(text, from, std::string::npos);
  if (out.size() > limit) return false;
  text.swap(out);
  replaced = true;
  return true;
}

std::string markerOf(const char* kind, const std::string& condition) {
  return std::string("$$") + kind + condition + "$$";
}

void eraseEvery(std::string& text, const std::string& marker) {
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
    text.erase(at, marker.size());
  }
}

}  // namespace

void HtmlVars::set(const std::string& name, const std::string& value) {
  for (size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == name) {
      values_[i] = value;
      return;
    }
  }
  append(name, value);
}

void HtmlVars::append(const std::string& name, const std::string& value) {
  names_.push_back(name);
  values_.push_back(value);
}

void HtmlVars::clear() {
  names_.clear();
  values_.clear();
}

bool HtmlVars::expand(std::string& text) const {
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    bool replaced = false;
    for (size_t i = 0; i < names_.size(); ++i) {
      if (names_[i].empty()) continue;
      const std::string pattern = names_[i][0] == '$' ? names_[i] : "$" + names_[i] + "$";
      if (!replaceEvery(text, pattern, values_[i], kMaxExpandedBytes, replaced)) return false;
    }
    if (!replaced) return true;
  }
  return false;
}

void removeConditionalBlock(std::string& text, const std::string& condition) {
  const std::string start = markerOf("IF", condition);
  const std::string end = markerOf("ENDIF", condition);
  for (;;) {
    const size_t from = text.find(start);
    if (from == std::string::npos) return;
    const size_t to = text.find(end, from);
    if (to == std::string::npos) return;
    text.erase(from, to + end.size() - from);
  }
}

void removeConditionalMarkers(std::string& text, const std::string& condition) {
  eraseEvery(text, markerOf("IF", condition));
  eraseEvery(text, markerOf("ENDIF", condition));
}

std::string encodeNameForPage(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c >= 0x80) {
      // A page in UTF-8 shows a byte of no character as U+FFFD, and a link
      // made of it leads to a name that is not there.
      const size_t length = os::strictUtf8SequenceLength(name, i);
      if (length > 0) {
        out.append(name, i, length);
        i += length - 1;
        continue;
      }
    }
    // Blanks and controls end or break a link; quotes, "<", ">", "&" and "`"
    // change the markup; "#", "?", "%" and "\" change where the link leads,
    // and so does a ":", which makes "javascript:x.jpg" a link of its own
    // scheme.
    const bool encode = c < 0x20 || c >= 0x7f || c == ' ' || c == '"' || c == '#' || c == '$' ||
                        c == '%' || c == '&' || c == '\'' || c == ':' || c == '<' || c == '>' ||
                        c == '?' || c == '\\' || c == '`';
    if (!encode) {
      out += name[i];
      continue;
    }
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", c);
    out += hex;
  }
  return out;
}

}  // namespace zt
