#include "plugins/ztopAutoEmail/EmailRecipients.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/la/Localisation.h"
#include "platform/os/files/Profile.h"
#include "ztLib/EmailAddress.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/Text.h"

namespace zt {

namespace {

constexpr size_t kMaxLines = 1000;
constexpr size_t kMaxFileLine = 511;
constexpr size_t kMaxIniText = 499;

struct Line {
  std::string text;
  bool own;  // from the task's settings, not from a file or a command
};

// "\", ":" and blanks of a display name become "_"; the address in its
// brackets stays as written.
std::string addressOf(const std::string& rest) {
  const size_t open = rest.find('<');
  if (open == std::string::npos) return rest;
  std::string name = rest.substr(0, open);
  for (char& c : name) {
    if (c == '\\' || c == ':' || c == ' ') c = '_';
  }
  return name + rest.substr(open);
}

bool canOpen(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return static_cast<bool>(in) && !std::filesystem::is_directory(path);
}

// The recipients file a "@" line names, searched upward when asked; "" when
// it cannot be found (`tried` is the first path looked at).
std::string findRecipientFile(const std::string& line, const std::string& folder,
                              const std::string& watchedDir, std::string& tried) {
  std::string rest = line.substr(1);
  if (rest.empty() || rest[0] != '@') {
    tried = rest;
    return canOpen(rest) ? rest : std::string();
  }
  rest = rest.substr(1);
  std::string dir;
  std::string name;
  const size_t at = rest.find('@');
  if (at == std::string::npos) {
    dir = withoutTrailingSeparators(folder);
    name = rest;
  } else {
    const std::string mirrorRoot = withoutTrailingSeparators(rest.substr(0, at));
    name = rest.substr(at + 1);
    const std::string watched = withoutTrailingSeparators(watchedDir);
    dir = folder;
    if (!watched.empty() && folder.compare(0, watched.size(), watched) == 0) {
      dir = mirrorRoot + folder.substr(watched.size());
    }
    dir = withoutTrailingSeparators(dir);
  }
  const bool upward = !name.empty() && name[0] == '!';
  if (upward) name = name.substr(1);
  tried = dir + "/" + name;
  if (canOpen(tried)) return tried;
  if (!upward) return std::string();
  // Lexically one folder higher each time, up to the root.
  std::filesystem::path current = std::filesystem::path(dir).lexically_normal();
  for (;;) {
    const std::filesystem::path parent =
        withoutTrailingSeparators(current.string()) == "/" ? current : current.parent_path();
    if (parent.empty() || parent == current) return std::string();
    current = parent;
    const std::string candidate = withoutTrailingSeparators(current.string()) == "/"
                                      ? "/" + name
                                      : withoutTrailingSeparators(current.string()) + "/" + name;
    if (canOpen(candidate)) return candidate;
  }
}

// The INI part after a "[" line: [subject] subject, [body] body1..bodymax.
void readIniPart(const std::string& path, ResolvedRecipients& out) {
  out.subject = left(os::getProfileString(path, "subject", "subject", ""), kMaxIniText);
  // Lines after the last one the file holds are empty, and the sender trims
  // them off: whoever may write a recipients file would otherwise make the
  // event take hours and gigabytes with one large bodymax.
  int32_t last = 0;
  for (const std::string& key : os::getProfileKeys(path, "body")) {
    const std::string name = toLowerAscii(key);
    if (name.size() < 5 || name.size() > 14 || name.compare(0, 4, "body") != 0) continue;
    const int64_t n = std::strtoll(name.c_str() + 4, nullptr, 10);
    if (n > last && n <= INT32_MAX && formatText("body%lld", static_cast<long long>(n)) == name) {
      last = static_cast<int32_t>(n);
    }
  }
  const int32_t count = std::min(os::getProfileInt(path, "body", "bodymax", 0), last);
  out.body.clear();
  for (int32_t i = 1; i <= count; ++i) {
    out.body += left(os::getProfileString(path, "body", formatText("body%i", i), ""), kMaxIniText);
    out.body += "\n";
  }
}

}  // namespace

bool checkRecipients(const std::string& setting, std::string& error,
                     std::vector<std::string>& lines) {
  lines.clear();
  std::string text = replaceAll(trim(setting) + "~", "\r\n", "~");
  while (text.find("~~") != std::string::npos) text = replaceAll(text, "~~", "~");
  size_t start = 0;
  for (size_t tilde; (tilde = text.find('~', start)) != std::string::npos; start = tilde + 1) {
    const std::string piece = trim(text.substr(start, tilde - start));
    if (piece.empty()) continue;
    if (piece[0] == '@' || piece.compare(0, 6, "$CALL:") == 0) {
      lines.push_back(piece);
      continue;
    }
    const std::string lower = toLowerAscii(piece);
    size_t prefix = 0;
    if (lower.compare(0, 3, "to:") == 0 || lower.compare(0, 3, "cc:") == 0) {
      prefix = 3;
    } else if (lower.compare(0, 4, "bcc:") == 0) {
      prefix = 4;
    } else {
      error = formatText(LaGetStr("Email address %s isn't valid. An address must start with "
                                  "\"TO:\", \"CC:\" or \"BCC:\"."),
                         lower.c_str());
      return false;
    }
    std::string address = lower.substr(prefix);
    if (address.size() > 2 && address.back() != '>') address = "<" + address + ">";
    if (!isValidEmailAddress(address)) {
      error = formatText(LaGetStr("Email address %s doesn't seem to be valid."), address.c_str());
      return false;
    }
    lines.push_back(piece);
  }
  return true;
}

namespace {

// One event's resolution of its recipient lines: the lines to read, which
// grow with what files and commands name, and what was read and run so far.
struct Resolution {
  const EmailEvent& event;
  const std::string& folder;
  ResolvedRecipients& out;
  std::string& error;
  std::vector<Line> lines{};
  std::set<std::string> filesRead{};
  std::set<std::string> commandsRun{};
  bool capped = false;

  // A line from a file or a command; past the cap it is dropped, with one
  // note.
  void add(const std::string& text) {
    if (lines.size() >= kMaxLines) {
      if (!capped && event.notes) {
        event.notes->emplace_back(
            1, LaGetStr("Too many recipient lines; only the first 1000 are used"));
      }
      capped = true;
      return;
    }
    lines.push_back({text, false});
  }
};

// How a line leaves the resolution: on with the next line, at its end, or
// failed with the error set.
enum class LineEnd { kNext, kStop, kFailed };

// A value put in (a file or folder name) must leave one address: a ";"
// would add recipients to the list, a "<" another address.
bool addAddress(Resolution& r, std::string& list, const std::string& rest, bool expanded) {
  const std::string address = wrapEmailAddress(addressOf(rest));
  if (expanded && (address.find(';') != std::string::npos || !isValidEmailAddress(address))) {
    r.error = formatText(LaGetStr("Email address %s doesn't seem to be valid."), address.c_str());
    return false;
  }
  appendToAddressList(list, address);
  return true;
}

// A "@" line: the lines of the file it names, up to its INI part.
void readRecipientFile(Resolution& r, const std::string& text) {
  std::string tried;
  const std::string path = findRecipientFile(text, r.folder, r.event.watchedDir, tried);
  if (path.empty()) {
    if (r.event.notes) {
      r.event.notes->emplace_back(
          2, formatText(LaGetStr("Could not open file with email recipients %s"), tried.c_str()));
    }
    return;
  }
  // A file that names itself, or two that name each other, end here.
  if (!r.filesRead.insert(path).second) return;
  std::ifstream in(path, std::ios::binary);
  bool iniPart = false;
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    l = trim(left(l, kMaxFileLine));
    if (l.empty() || l[0] == ';') continue;
    if (l[0] == '[') {
      iniPart = true;
      break;
    }
    r.add(l);
  }
  r.out.file = path;
  if (iniPart) {
    readIniPart(path, r.out);
  } else {
    r.out.subject.clear();
    r.out.body.clear();
  }
}

// A "$CALL:command$" line: the lines the command prints.
LineEnd runCommandLine(Resolution& r, const Line& line) {
  if (!line.own) {
    if (r.event.notes) {
      r.event.notes->emplace_back(
          1, std::string(
                 LaGetStr("Command not run: \"$CALL:\" counts only in the task's own settings: ")) +
                 line.text);
    }
    return LineEnd::kNext;
  }
  const size_t end = line.text.find('$', 1);
  if (end == std::string::npos) return LineEnd::kStop;  // the rest of the lines is not read
  const std::string command = line.text.substr(6, end - 6);
  if (!r.commandsRun.insert(command).second) return LineEnd::kNext;
  const std::string output = runCallCommand(command, r.event, "TO") + "\n";
  size_t start = 0;
  for (size_t nl; (nl = output.find('\n', start)) != std::string::npos; start = nl + 1) {
    const std::string l = trim(output.substr(start, nl - start));
    if (!l.empty()) r.add(l);
  }
  return LineEnd::kNext;
}

LineEnd resolveLine(Resolution& r, const Line& line,
                    std::string (*expand)(const std::string&, const void*), const void* context) {
  // A command gets the event's values through its environment, not in its
  // text.
  if (toLowerAscii(left(line.text, 6)) == "$call:") return runCommandLine(r, line);
  const std::string text = expand(line.text, context);
  const std::string lower = toLowerAscii(text);
  const bool expanded = text != line.text;
  bool ok = true;
  if (lower.compare(0, 3, "to:") == 0) {
    ok = addAddress(r, r.out.to, text.substr(3), expanded);
  } else if (lower.compare(0, 3, "cc:") == 0) {
    ok = addAddress(r, r.out.cc, text.substr(3), expanded);
  } else if (lower.compare(0, 4, "bcc:") == 0) {
    ok = addAddress(r, r.out.bcc, text.substr(4), expanded);
  } else if (!text.empty() && text[0] == '@') {
    readRecipientFile(r, text);
  } else if (!line.own && isValidEmailAddress(text)) {
    appendToAddressList(r.out.to, wrapEmailAddress(text));
  }
  return ok ? LineEnd::kNext : LineEnd::kFailed;
}

}  // namespace

bool resolveRecipientLines(const std::string& setting, const EmailEvent& event,
                           const std::string& folder,
                           std::string (*expand)(const std::string&, const void*),
                           const void* context, ResolvedRecipients& out, std::string& error) {
  out = ResolvedRecipients();
  std::vector<std::string> checked;
  if (!checkRecipients(setting, error, checked)) return false;
  if (checked.empty()) {
    error = LaGetStr("No recipients for this message");
    return false;
  }
  Resolution r{event, folder, out, error};
  for (const std::string& l : checked) r.lines.push_back({l, true});
  // Files and commands add lines behind the ones being read.
  for (size_t i = 0; i < r.lines.size(); ++i) {
    const Line line = r.lines[i];
    const LineEnd end = resolveLine(r, line, expand, context);
    if (end == LineEnd::kFailed) return false;
    if (end == LineEnd::kStop) break;
  }
  return true;
}

}  // namespace zt
