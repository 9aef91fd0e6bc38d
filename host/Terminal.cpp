#include "host/Terminal.h"

#include <mutex>

#include "platform/os/StandardError.h"

namespace zt::host {

namespace {

const char kHex[] = "0123456789abcdef";

void appendCode(std::string& out, const char* prefix, unsigned char byte) {
  out += prefix;
  out += kHex[byte >> 4];
  out += kHex[byte & 0xf];
}

// File names may hold any byte but "/" and NUL: control characters would move
// the cursor, colour the terminal or start a line of their own.
void appendEscaped(std::string& out, const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {
      appendCode(out, "\\x", c);
    } else if (c == 0xc2 && i + 1 < text.size() &&
               (static_cast<unsigned char>(text[i + 1]) & 0xe0) == 0x80) {
      // U+0080 to U+009F, the second set of control characters.
      appendCode(out, "\\u00", static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
}

std::mutex g_terminal;

}  // namespace

std::string escapeControls(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  appendEscaped(out, text);
  return out;
}

void appendLine(std::string& text, const std::string& line) {
  appendEscaped(text, line);
  text += '\n';
}

void showLine(const std::string& line) {
  std::string text;
  text.reserve(line.size() + 1);
  appendLine(text, line);
  std::lock_guard<std::mutex> lock(g_terminal);
  // Written at once, so that whoever reads the terminal (a person, a pipe)
  // sees each line as it happens; a reader that went away ends nothing.
  os::writeStandardOutput(text);
}

void showLines(const std::string& text) {
  if (text.empty()) return;
  std::lock_guard<std::mutex> lock(g_terminal);
  os::writeStandardOutput(text);
}

std::string oneLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace zt::host
