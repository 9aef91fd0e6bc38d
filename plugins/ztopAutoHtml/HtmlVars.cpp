#include "plugins/ztopAutoHtml/HtmlVars.h"

#include <cstdio>

#include "platform/os/system/Utf8.h"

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

// Every `marker` erased, each search going on where the last one was
// erased: one pass, the rest of the text copied once.
void eraseEvery(std::string& text, const std::string& marker) {
  size_t at = text.find(marker);
  if (at == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  for (; at != std::string::npos; at = text.find(marker, from)) {
    out.append(text, from, at - from);
    from = at + marker.size();
  }
  out.append(text, from, std::string::npos);
  text.swap(out);
}

// The text as it stands while blocks are being removed: what is kept so far
// (`out`), then the rest of the input from `in`. Erasing a block cuts `out`
// back and moves `in` past the block, so nothing is moved twice.
struct Joined {
  const std::string& input;
  std::string out;
  size_t in = 0;

  // The first `pattern` at or after `from` (a position in the joined text
  // no further back than the pattern's length before the end of `out`), or
  // npos. A hit may begin in `out` and end in the rest.
  size_t find(const std::string& pattern, size_t from) const {
    if (from < out.size()) {
      const std::string joint = out.substr(from) + input.substr(in, pattern.size() - 1);
      const size_t hit = joint.find(pattern);
      if (hit != std::string::npos) return from + hit;
      from = out.size();
    }
    const size_t hit = input.find(pattern, in + (from - out.size()));
    return hit == std::string::npos ? hit : out.size() + (hit - in);
  }
  // Erases [from, to) of the joined text; `to` lies beyond `out`.
  void erase(size_t from, size_t to) {
    const size_t rest = in + (to - out.size());
    if (from >= out.size()) {
      out.append(input, in, from - out.size());
    } else {
      out.resize(from);
    }
    in = rest;
  }
};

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
  Joined joined{text, {}, 0};
  // No start marker begins before `from`: what lies before a removed block
  // had none, so only one that the removal joins can begin there.
  size_t from = 0;
  for (;;) {
    const size_t at = joined.find(start, from);
    if (at == std::string::npos) break;
    // The end marker is longer than what is left of `out` after `at`.
    const size_t to = joined.find(end, at);
    if (to == std::string::npos) break;
    if (joined.in == 0 && joined.out.empty()) joined.out.reserve(text.size());
    joined.erase(at, to + end.size());
    from = at >= start.size() - 1 ? at - (start.size() - 1) : 0;
  }
  if (joined.in == 0) return;
  joined.out.append(text, joined.in, std::string::npos);
  text.swap(joined.out);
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
