#include "ztPostMan/MessageContent.h"

#include <algorithm>

#include "platform/la/Localisation.h"
#include "platform/os/files/ConfinedPaths.h"
#include "platform/os/files/Files.h"
#include "platform/os/files/TextFile.h"
#include "ztLib/SystemError.h"
#include "ztLib/Text.h"
#include "ztLib/UnicodeCase.h"
#include "ztSupport/ztSupport.h"

namespace zt {

namespace {

constexpr size_t kDisclaimerLine = 1023;
constexpr size_t kProbeBytes = 2048;
constexpr char kMark[] = "@@@";

// Lines of a text-mode read, without their line breaks.
std::vector<std::string> textLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// UTF-16LE to UTF-8; a lone surrogate becomes "#".
std::string utf16ToUtf8(const std::string& bytes, size_t from) {
  std::string out;
  for (size_t i = from; i + 1 < bytes.size(); i += 2) {
    uint32_t u = static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size()) {
      const uint32_t lo =
          static_cast<uint8_t>(bytes[i + 2]) | (static_cast<uint8_t>(bytes[i + 3]) << 8);
      if (lo >= 0xDC00 && lo < 0xE000) {
        appendUtf8CodePoint(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00), out);
        i += 2;
        continue;
      }
    }
    if (u >= 0xD800 && u < 0xE000) {
      out += '#';
      continue;
    }
    appendUtf8CodePoint(u, out);
  }
  return out;
}

// As the message's attachments: by the rule for links of another owner, from
// the root up, since the name may lead elsewhere since it was queued.
bool readBytes(const std::string& path, std::string& out) {
  return os::readFileBelow("/", path, out);
}

}  // namespace

void appendDisclaimer(std::string& body, bool html, const std::string& disclaimFile) {
  if (disclaimFile.empty()) return;
  std::string content;
  if (!os::readTextFile(disclaimFile, content)) return;
  std::string text;
  for (const std::string& line : textLines(content)) {
    text += "\n" + trimRight(left(line, kDisclaimerLine));
  }
  if (!html) {
    body += text;
    return;
  }
  if (text.find('<') == std::string::npos) text = "<pre>" + text + "</pre>";
  const size_t end = toLowerAscii(body).find("</body>");
  if (end != std::string::npos && end > 0) {
    body.insert(end, text);
  } else {
    body += text;
  }
}

std::string expandInclusions(const std::string& body, std::vector<std::string>& deletions) {
  std::string out = body;
  size_t open = out.find(kMark);
  while (open != std::string::npos) {
    const size_t close = out.find(kMark, open + 3);
    if (close == std::string::npos) break;
    std::string path = out.substr(open, close + 3 - open);
    while (!path.empty() && path.front() == '@') path.erase(0, 1);
    while (!path.empty() && path.back() == '@') path.pop_back();
    // Kept as a list of paths, so a path holding the attachment delimiter is
    // never cut into the name of another file to delete.
    if (!path.empty() && path[0] == '!') {
      path.erase(0, 1);
      deletions.push_back(path);
    }
    const std::string text = readTextFile(path);
    out.replace(open, close + 3 - open, text);
    open = out.find(kMark, open + text.size());
  }
  return out;
}

std::string stripDeleteMarks(const std::string& list, char delimiter) {
  if (list.empty() || list.find('!') == std::string::npos) return list;
  std::string text = list;
  while (!text.empty() && text.back() == delimiter) text.pop_back();
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(delimiter, start);
    std::string entry = text.substr(start, end == std::string::npos ? end : end - start);
    if (!entry.empty() && entry[0] == '!') entry.erase(0, 1);
    out += entry + delimiter;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

std::vector<std::string> markedAttachments(const std::string& list, char delimiter) {
  std::vector<std::string> paths;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(delimiter, start);
    if (end == std::string::npos) end = list.size();
    const std::string entry = list.substr(start, end - start);
    if (entry.size() > 1 && entry[0] == '!') paths.push_back(entry.substr(1));
    start = end + 1;
  }
  return paths;
}

void deleteMarkedFiles(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    // Reached as it was read, by the rule for links of another owner: since
    // the message was queued a folder on the way may have become a link to
    // somewhere the service's rights reach and the writer's do not.
    if (os::removeNamedFileBelow("/", path)) {
      const std::string text = formatText(LaGetStr("File %s removed"), path.c_str());
      annotateEvent(kAnnotationInfo, text.c_str(), __FILE__, __LINE__);
    } else {
      const std::string text = "Could not remove file " + path + ": " + getLastErrorText();
      annotateEvent(kAnnotationError, text.c_str(), __FILE__, __LINE__);
    }
  }
}

bool looksLikeUtf16(const std::string& bytes) {
  const size_t n = std::min(bytes.size(), kProbeBytes) & ~static_cast<size_t>(1);
  if (n < 2) return false;
  size_t zeroHigh = 0, zeroLow = 0;
  for (size_t i = 0; i < n; i += 2) {
    if (bytes[i] == 0) ++zeroLow;
    if (bytes[i + 1] == 0) ++zeroHigh;
  }
  const size_t units = n / 2;
  // Mostly Latin text: the high bytes are zero and the low ones are not.
  if (zeroHigh * 2 < units || zeroLow * 10 > units) return false;
  for (size_t i = 0; i + 1 < n; i += 2) {
    const uint32_t u = static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
    if (u >= 0xDC00 && u < 0xE000) return false;
    if (u >= 0xD800 && u < 0xDC00) {
      if (i + 3 >= n) break;
      const uint32_t lo =
          static_cast<uint8_t>(bytes[i + 2]) | (static_cast<uint8_t>(bytes[i + 3]) << 8);
      if (lo < 0xDC00 || lo >= 0xE000) return false;
      i += 2;
    }
  }
  return true;
}

std::string readTextFile(const std::string& path) {
  std::string bytes;
  if (!readBytes(path, bytes) || os::isDirectory(path)) {
    return "The file " + path + " can not be read!\n";
  }
  std::string text;
  if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF &&
      static_cast<uint8_t>(bytes[1]) == 0xFE) {
    text = utf16ToUtf8(bytes, 2);
  } else if (looksLikeUtf16(bytes)) {
    text = utf16ToUtf8(bytes, 0);
  } else {
    // Text of the system code page, as text mode reads it.
    text = replaceAll(bytes, "\r\n", "\n");
  }
  std::string out;
  for (const std::string& line : textLines(text)) out += line + "\n";
  return out;
}

std::string toUtf8(const std::string& text) { return text; }

}  // namespace zt
