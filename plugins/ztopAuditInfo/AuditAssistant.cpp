/*
 * Pure string helpers for the path-prefix assistant: they name a test file after the local time,
 * split a folder into the path it is reached by here, its share form and its server, and read
 * audit rules text to find the watched paths and tell whether one of them covers a folder.
 * withSlash and withoutSlash normalise trailing slashes so that folders, rule paths and generated
 * rules compare and print the same way. Nothing is shared between calls.
 */
#include "plugins/ztopAuditInfo/AuditAssistant.h"

#include <sstream>

#include "ztLib/Text.h"

namespace zt {
namespace {

// Adds "/" unless the text already ends in one, so an empty text becomes "/".
std::string withSlash(std::string s) {
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

// Strips every trailing "/" but keeps a lone "/": "/srv//" gives "/srv" and "/" stays "/".
std::string withoutSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::string assistantTestFileName(os::Timestamp now) {
  const os::LocalTime t = os::toLocalTime(now);
  // The day of the year counts from 1.
  const long number = (t.dayOfYear + 1) * 1000000L + t.hour * 10000L + t.minute * 100L + t.second;
  // For dayOfYear 44 at 09:05:07 the number is 45*1000000 + 9*10000 + 5*100 + 7 = 45090507.
  return formatText("ZENTORRA.TEST_%ld", number);
}

bool splitAssistantFolder(const std::string& folder, const std::vector<os::MountEntry>& mounts,
                          AssistantFolder& out) {
  // Resets every field so nothing from an earlier use of `out` survives.
  out = AssistantFolder();
  const std::string d = withSlash(folder);
  // A share's folder: typed in its network form, or a folder on its mount.
  if (d.rfind("//", 0) == 0) {
    out.network = d;
    const std::string local = os::localPathOfShare(d, mounts);
    // Empty when no mount serves the share; the caller then works on the share path itself.
    out.local = local.empty() ? "" : withSlash(local);
  } else {
    out.local = d;
    const std::string network = os::networkShareForm(d, mounts);
    if (!network.empty()) out.network = withSlash(network);
  }
  // A folder without a share form is local: the server stays empty and the split succeeds.
  if (out.network.empty()) return true;
  // The search starts at 2 to skip the leading "//". For "//srv/share/x/" serverEnd is 5, shareEnd
  // is 11 and the server is "srv". "//srv/" (no share), "///" (empty server) and "//srv//" (empty
  // share) all fail.
  const size_t serverEnd = out.network.find('/', 2);
  const size_t shareEnd =
      serverEnd == std::string::npos ? std::string::npos : out.network.find('/', serverEnd + 1);
  if (serverEnd == std::string::npos || serverEnd == 2 || shareEnd == std::string::npos ||
      shareEnd == serverEnd + 1) {
    return false;
  }
  out.server = out.network.substr(2, serverEnd - 2);
  return true;
}

std::vector<std::string> auditRuleWatchedPaths(const std::string& rulesText) {
  std::vector<std::string> paths;
  std::istringstream lines(rulesText);
  std::string line;
  while (std::getline(lines, line)) {
    // Text after '#' is dropped before the line is split into words.
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string word;
    std::string previous;
    while (words >> word) {
      // A path is the word after "-w", or a "dir=" word after "-F": "-F dir=/srv/ -k x" yields
      // "/srv".
      if (previous == "-w") paths.push_back(withoutSlash(word));
      if (previous == "-F" && word.rfind("dir=", 0) == 0)
        paths.push_back(withoutSlash(word.substr(4)));
      previous = word;
    }
  }
  return paths;
}

bool auditRulesCover(const std::vector<std::string>& watched, const std::string& folder) {
  const std::string f = withoutSlash(folder);
  for (const std::string& w : watched) {
    if (w.empty()) continue;
    // `w` covers `f` when they are equal, when `w` is the root, or when `w` is a prefix that ends
    // at a "/" in `f`. So "/srv" covers "/srv/a" but not "/srvx".
    if (f == w || w == "/" || (f.rfind(w, 0) == 0 && f.size() > w.size() && f[w.size()] == '/')) {
      return true;
    }
  }
  return false;
}

std::string auditRuleFor(const std::string& folder) {
  // For "/srv/data/" this gives "-w /srv/data -p wa -k zentorra".
  return "-w " + withoutSlash(folder) + " -p wa -k zentorra";
}

}  // namespace zt
