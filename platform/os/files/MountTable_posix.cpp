/*
 * Reads the kernel's mountinfo text into MountEntry values and maps a path between its local form
 * and a share's "//server/share" form. parseMountInfo splits each line into fields separated by
 * white space and undoes the octal escapes. readMountTable feeds it this process's whole table.
 * networkShareForm finds the deepest mount holding a path with mountOf, then joins shareOfSource's
 * name with the rest of the path. localPathOfShare goes the other way, matching the name against
 * each network mount's form with formStartsWith; each overload without a table reads the table
 * afresh.
 */
#include "platform/os/files/MountTable.h"

#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/os/system/LastError.h"

namespace zt::os {
namespace {

// The kernel writes blank, tab, line feed and backslash in names as "\ooo".
std::string unescape(const std::string& field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    // Needs three bytes after the backslash; "\040" becomes one blank (octal 40 is 32) and the
    // index skips the digits. A backslash without three octal digits after it is copied as it
    // stands.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  std::string field;
  while (in >> field) fields.push_back(field);
  return fields;
}

// Whether `path` is `folder` or lies below it.
bool liesOn(const std::string& path, const std::string& folder) {
  // The root folder holds every absolute path; any other folder must be followed by "/" or the
  // end, so "/mnt/ab" does not lie on "/mnt/a".
  if (folder == "/") return !path.empty() && path[0] == '/';
  if (path.compare(0, folder.size(), folder) != 0) return false;
  return path.size() == folder.size() || path[folder.size()] == '/';
}

std::string withoutTrailingSlashes(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// "//server/share" of a network mount's source; "" when it has no such form.
std::string shareOfSource(const MountEntry& m) {
  std::string share;
  if (m.source.rfind("//", 0) == 0) {
    share = m.source;
  } else {
    // nfs: "server:/export", "[v6 address]:/export".
    size_t colon = m.source.rfind(":/");
    if (colon == std::string::npos || colon == 0) return "";
    std::string server = m.source.substr(0, colon);
    if (server.size() > 2 && server.front() == '[' && server.back() == ']') {
      server = server.substr(1, server.size() - 2);
    }
    share = "//" + server + m.source.substr(colon + 1);
  }
  share = withoutTrailingSlashes(share);
  // A folder mounted from inside the share (a bind mount) names it in root.
  const std::string root = withoutTrailingSlashes(m.root);
  // Example: source "//srv/data" with root "/sub" gives "//srv/data/sub", while a source already
  // ending in "/sub" is left as it is.
  if (root != "/" && !root.empty()) {
    const bool named = share.size() >= root.size() &&
                       share.compare(share.size() - root.size(), root.size(), root) == 0;
    if (!named) share += root;
  }
  return share;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Length of the "//server/share" part of a network form.
size_t serverShareLength(const std::string& form) {
  // Example: "//srv/data/a" has its first slash after the server at 5 and the next at 10, so 10;
  // with no slash past the share, the whole form counts.
  size_t slash = form.find('/', 2);
  if (slash == std::string::npos) return form.size();
  slash = form.find('/', slash + 1);
  return slash == std::string::npos ? form.size() : slash;
}

// Whether network form `form` is `start` or lies below it; server and share
// compare without case, a deeper part exactly.
bool formStartsWith(const std::string& form, const std::string& start) {
  if (form.size() < start.size()) return false;
  // The match must end at a "/" or at the end, so "//srv/data2" does not start with "//srv/data".
  if (form.size() > start.size() && form[start.size()] != '/') return false;
  const size_t blind = serverShareLength(start);
  for (size_t i = 0; i < start.size(); ++i) {
    const bool same = i < blind ? lowerAscii(form[i]) == lowerAscii(start[i]) : form[i] == start[i];
    if (!same) return false;
  }
  return true;
}

}  // namespace

std::vector<MountEntry> parseMountInfo(const std::string& text) {
  std::vector<MountEntry> table;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // id parent major:minor root mount-point options [optional...] - type source super-options
    const std::vector<std::string> f = fieldsOf(line);
    // Optional fields begin at index 6 and run up to the "-" separator; type and source are the
    // two fields after it, so a line that lacks them is skipped.
    size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (dash + 2 >= f.size()) continue;
    MountEntry m;
    m.root = unescape(f[3]);
    m.mountPoint = unescape(f[4]);
    m.fsType = f[dash + 1];
    m.source = unescape(f[dash + 2]);
    if (m.mountPoint.empty() || m.mountPoint[0] != '/') continue;
    table.push_back(std::move(m));
  }
  return table;
}

bool readMountTable(std::vector<MountEntry>& out) {
  std::ifstream file("/proc/self/mountinfo");
  if (!file) {
    setLastErrorFromErrno(errno);
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  out = parseMountInfo(text.str());
  return true;
}

const MountEntry* mountOf(const std::string& path, const std::vector<MountEntry>& table) {
  const MountEntry* best = nullptr;
  for (const MountEntry& m : table) {
    if (!liesOn(path, m.mountPoint)) continue;
    // With ">=", a later entry on an equally long point wins, as the later mount hides the earlier
    // one.
    if (best == nullptr || m.mountPoint.size() >= best->mountPoint.size()) best = &m;
  }
  return best;
}

bool isNetworkFileSystem(const std::string& fsType) {
  return fsType == "cifs" || fsType == "smb3" || fsType == "nfs" || fsType == "nfs4";
}

std::string networkShareForm(const std::string& path, const std::vector<MountEntry>& table) {
  const MountEntry* m = mountOf(path, table);
  if (m == nullptr || !isNetworkFileSystem(m->fsType)) return "";
  const std::string share = shareOfSource(*m);
  if (share.empty()) return "";
  const std::string point = withoutTrailingSlashes(m->mountPoint);
  // Example: mount "/mnt/s" of "//srv/data" and path "/mnt/s/a/b" give rest "a/b", so
  // "//srv/data/a/b"; "/mnt/s/" keeps its slash as "//srv/data/".
  std::string rest = point == "/" ? path.substr(1) : path.substr(point.size());
  if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
  return rest.empty() ? share + (path.back() == '/' ? "/" : "") : share + "/" + rest;
}

std::string networkShareForm(const std::string& path) {
  std::vector<MountEntry> table;
  if (!readMountTable(table)) return "";
  return networkShareForm(path, table);
}

std::string localPathOfShare(const std::string& shareForm, const std::vector<MountEntry>& table) {
  if (shareForm.rfind("//", 0) != 0) return "";
  const MountEntry* best = nullptr;
  std::string bestShare;
  for (const MountEntry& m : table) {
    if (!isNetworkFileSystem(m.fsType)) continue;
    const std::string share = shareOfSource(m);
    if (share.empty() || !formStartsWith(shareForm, share)) continue;
    // Ties go to the later entry, as in mountOf.
    if (best == nullptr || share.size() >= bestShare.size()) {
      best = &m;
      bestShare = share;
    }
  }
  if (best == nullptr) return "";
  const std::string point = withoutTrailingSlashes(best->mountPoint);
  // rest is empty or starts with "/", and below the share it keeps the caller's case:
  // "//SRV/data/a" through "/mnt/s" gives "/mnt/s/a".
  const std::string rest = shareForm.substr(bestShare.size());
  if (point == "/") return rest.empty() ? "/" : rest;
  return point + rest;
}

std::string localPathOfShare(const std::string& shareForm) {
  std::vector<MountEntry> table;
  if (!readMountTable(table)) return "";
  return localPathOfShare(shareForm, table);
}

}  // namespace zt::os
