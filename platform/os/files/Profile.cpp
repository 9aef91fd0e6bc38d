#include "platform/os/files/Profile.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/os/files/FaultPoint.h"
#include "platform/os/files/FileWriting.h"
#include "platform/os/files/Files.h"
#include "platform/os/files/UniqueFd.h"
#include "platform/os/processes/Executable.h"
#include "platform/os/system/LastError.h"
#include "platform/os/system/Utf8.h"

namespace zt::os {

namespace {

constexpr size_t npos = std::string::npos;

// White space as the profile functions skip it around names and values; a CR
// left over from a CR LF file counts as such.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

std::string_view unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

// Windows cuts trailing blanks off the default before handing it back.
std::string cutDefault(const std::string& def) {
  size_t e = def.size();
  while (e > 0 && def[e - 1] == ' ') --e;
  return def.substr(0, e);
}

enum class LineKind { Blank, Comment, Section, Key, Bare };

// One line of the file; offsets index Document::text.
struct Line {
  size_t begin = 0;  // first byte
  size_t end = 0;    // end of the content, before CR LF or LF
  size_t next = 0;   // first byte of the next line
  LineKind kind = LineKind::Blank;
  std::string_view name;   // section or key name, trimmed
  std::string_view value;  // Key: the value, trimmed, quotes still on
  size_t nameEnd = 0;      // Bare: end of the trimmed text
  size_t valueBegin = 0;   // Key: where a new value goes when the line is rewritten
};

// Lines [first, end) follow the header line `header`; the lines before the
// first header form a nameless section with header == npos.
struct Section {
  std::string_view name;
  size_t header = npos;
  size_t first = 0;
  size_t end = 0;
};

// A settings file read whole and split into lines. The views point into
// `text`, so a Document is neither copied nor moved.
struct Document {
  Document() = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  bool exists = false;
  struct stat st = {};
  std::string text;
  std::vector<Line> lines;
  std::vector<Section> sections;

  void parse();
  // The line break new lines get: the file's own, CR LF for a new file.
  std::string eol() const;
  // Byte offset where the lines of `s` end.
  size_t endOffset(const Section& s) const {
    return s.end < lines.size() ? lines[s.end].begin : text.size();
  }
};

void classify(const std::string& text, Line& line) {
  const std::string_view content(text.data() + line.begin, line.end - line.begin);
  const std::string_view t = trim(content);
  if (t.empty()) {
    line.kind = LineKind::Blank;
    return;
  }
  const size_t tBegin = static_cast<size_t>(t.data() - text.data());
  if (t.front() == ';') {
    line.kind = LineKind::Comment;
    return;
  }
  // The last "]" closes the name and anything after it is ignored; a "[" line
  // without one is read as an ordinary line, as Windows does.
  if (t.front() == '[') {
    const size_t close = t.rfind(']');
    if (close != npos && close > 0) {
      line.kind = LineKind::Section;
      line.name = trim(t.substr(1, close - 1));
      return;
    }
  }
  const size_t eq = t.find('=');
  if (eq == npos) {
    line.kind = LineKind::Bare;
    line.name = t;
    line.nameEnd = tBegin + t.size();
    return;
  }
  line.kind = LineKind::Key;
  line.name = trim(t.substr(0, eq));
  line.value = trim(t.substr(eq + 1));
  line.valueBegin =
      line.value.empty() ? tBegin + eq + 1 : static_cast<size_t>(line.value.data() - text.data());
}

void Document::parse() {
  lines.clear();
  sections.clear();
  size_t pos = utf8ByteOrderMarkLength(text);
  while (pos < text.size()) {
    Line line;
    line.begin = pos;
    const size_t nl = text.find('\n', pos);
    if (nl == npos) {
      line.end = line.next = text.size();
    } else {
      line.next = nl + 1;
      line.end = (nl > pos && text[nl - 1] == '\r') ? nl - 1 : nl;
    }
    classify(text, line);
    lines.push_back(line);
    pos = line.next;
  }

  sections.push_back(Section{});
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind != LineKind::Section) continue;
    sections.back().end = i;
    Section s;
    s.name = lines[i].name;
    s.header = i;
    s.first = i + 1;
    sections.push_back(s);
  }
  sections.back().end = lines.size();
}

std::string Document::eol() const {
  const size_t nl = text.find('\n');
  if (nl == npos) return "\r\n";
  return (nl > 0 && text[nl - 1] == '\r') ? "\r\n" : "\n";
}

// Only a bare name is looked up in the install folder (where Windows uses its
// own); a path with a folder part, "./x.ini" or "cfg/t.config", is taken as
// it stands, relative to the working folder.
std::string resolve(const std::string& file) {
  if (file.find('/') != npos) return file;
  return installDirectory() + file;
}

enum class Load { Ok, Missing, Failed };

// Reads the whole file into doc (not parsed). Missing covers a missing file or
// folder; everything else that stops the read is Failed. The last error is set.
Load readDocument(const std::string& path, Document& doc) {
  if (takeFault(FaultSite::Open)) return Load::Failed;
  // Not blocking at open: a FIFO in a settings file's place would hang the
  // reader (a host before it even heeds a stop signal) until a writer came.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    const int err = errno;
    setLastErrorForPath(err, path);
    return (err == ENOENT || err == ENOTDIR) ? Load::Missing : Load::Failed;
  }
  if (::fstat(fd.get(), &doc.st) != 0) {
    setLastErrorFromErrno(errno);
    return Load::Failed;
  }
  // Windows refuses to open a folder as a file; a FIFO or a device has no
  // end to read to (/dev/zero would fill the memory).
  if (!S_ISREG(doc.st.st_mode)) {
    setLastError(kErrorAccessDenied);
    return Load::Failed;
  }
  std::string text;
  if (doc.st.st_size > 0) text.reserve(static_cast<size_t>(doc.st.st_size));
  char buf[65536];
  for (;;) {
    if (takeFault(FaultSite::Read)) return Load::Failed;
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      setLastErrorFromErrno(errno);
      return Load::Failed;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  doc.text = std::move(text);
  doc.exists = true;
  setLastError(kErrorSuccess);
  return Load::Ok;
}

// Settings files read lately, parsed, so that a file read on every message
// or event costs one stat while it stays as it was. A file is read again when
// its inode, size, modification or change time differ. Its change time must
// also lie kSettledNs in the past: a change within the same clock tick keeps
// the times, so a file changed that recently is read again every time.
constexpr size_t kCachedFiles = 16;
constexpr off_t kLargestCached = 1 << 20;
constexpr int64_t kSettledNs = 100'000'000;

struct CachedDocument {
  std::string path;
  struct stat st = {};
  std::shared_ptr<const Document> doc;
};

std::mutex g_cacheMutex;
// Guarded by g_cacheMutex; the most recently used last.
std::vector<CachedDocument> g_cache;

bool sameFileState(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

bool settled(const struct stat& st) {
  struct timespec now;
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  const int64_t age = (static_cast<int64_t>(now.tv_sec) - st.st_ctim.tv_sec) * 1'000'000'000 +
                      (now.tv_nsec - st.st_ctim.tv_nsec);
  return age > kSettledNs;
}

std::shared_ptr<const Document> emptyDocument() {
  static const std::shared_ptr<const Document> empty = std::make_shared<Document>();
  return empty;
}

void forget(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_cacheMutex);
  std::erase_if(g_cache, [&](const CachedDocument& c) { return c.path == path; });
}

// For the readers a file that cannot be read is a file without settings, as
// on Windows: every lookup gives its default.
std::shared_ptr<const Document> loadForRead(const std::string& file) {
  const std::string path = resolve(file);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) {
      if (!takeFault(FaultSite::Open)) setLastErrorForPath(err, path);
      return emptyDocument();
    }
  } else {
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    for (auto it = g_cache.begin(); it != g_cache.end(); ++it) {
      if (it->path != path) continue;
      if (!sameFileState(it->st, st)) {
        g_cache.erase(it);
        break;
      }
      // The seam sees a read from the cache as the read it stands for.
      if (takeFault(FaultSite::Open) || takeFault(FaultSite::Read)) return emptyDocument();
      std::rotate(it, it + 1, g_cache.end());
      setLastError(kErrorSuccess);
      return g_cache.back().doc;
    }
  }
  auto doc = std::make_shared<Document>();
  if (readDocument(path, *doc) != Load::Ok) return emptyDocument();
  doc->parse();
  if (doc->st.st_size <= kLargestCached && settled(doc->st)) {
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    std::erase_if(g_cache, [&](const CachedDocument& c) { return c.path == path; });
    if (g_cache.size() >= kCachedFiles) g_cache.erase(g_cache.begin());
    g_cache.push_back(CachedDocument{path, doc->st, doc});
  }
  return doc;
}

const Section* findSection(const Document& doc, std::string_view name) {
  const std::string_view n = trim(name);
  for (const Section& s : doc.sections) {
    if (equalsNoCase(s.name, n)) return &s;
  }
  return nullptr;
}

// The first line of the section that names the key. A line without "=" counts
// as the key with no value: it hides later lines of the same name, and a
// lookup of it gives the default (as Windows keeps such a line).
size_t findKey(const Document& doc, const Section& s, std::string_view key) {
  const std::string_view k = trim(key);
  for (size_t i = s.first; i < s.end; ++i) {
    const Line& l = doc.lines[i];
    if ((l.kind == LineKind::Key || l.kind == LineKind::Bare) && equalsNoCase(l.name, k)) return i;
  }
  return npos;
}

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != npos; }

// Names that would not read back as themselves are refused: a line break
// would split the line, "]" would end a section name early, and a key with
// "=" or starting with ";" or "[" would read as another key, a comment or a
// section header.
bool validSection(std::string_view section) {
  return !trim(section).empty() && !hasLineBreak(section) && section.find(']') == npos;
}

bool validKey(std::string_view key) {
  const std::string_view k = trim(key);
  return !k.empty() && !hasLineBreak(key) && k.find('=') == npos && k.front() != ';' &&
         k.front() != '[';
}

bool invalidParameter() {
  setLastError(kErrorInvalidParameter);
  return false;
}

// A change of the file: bytes [begin, end) become `text`.
struct Edit {
  size_t begin;
  size_t end;
  std::string text;
};

std::string applyEdits(const std::string& text, std::vector<Edit> edits) {
  std::stable_sort(edits.begin(), edits.end(),
                   [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
  std::string out;
  out.reserve(text.size() + 256);
  size_t pos = 0;
  for (const Edit& e : edits) {
    out.append(text, pos, e.begin - pos);
    out += e.text;
    pos = e.end;
  }
  out.append(text, pos, npos);
  return out;
}

// Text that starts a new line at the end of the file.
Edit appendAtEnd(const Document& doc, const std::string& lines) {
  std::string text;
  if (!doc.text.empty() && doc.text.back() != '\n') text = doc.eol();
  text += lines;
  return Edit{doc.text.size(), doc.text.size(), std::move(text)};
}

// Text inserted as new lines after line i.
Edit insertAfter(const Document& doc, size_t i, const std::string& lines) {
  const Line& l = doc.lines[i];
  // The last line of a file may have no line break of its own.
  std::string text = (l.next == l.end) ? doc.eol() + lines : lines;
  return Edit{l.next, l.next, std::move(text)};
}

// The last line of the section that is not blank, its header when it has none.
size_t lastContentLine(const Document& doc, const Section& s) {
  for (size_t i = s.end; i > s.first; --i) {
    if (doc.lines[i - 1].kind != LineKind::Blank) return i - 1;
  }
  return s.header;
}

std::mutex g_writeMutex;
// Writes `content` to a new file beside `path` and renames it over `path`, so
// that readers see the old file or the new one, never a part. The original
// keeps its mode (and owner, where allowed); a failure leaves it untouched.
bool replaceFile(const std::string& path, const std::string& content, const Document& doc) {
  // Replace the file a symbolic link points to, not the link.
  std::string target = path;
  struct stat lst;
  if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    char real[PATH_MAX];
    if (::realpath(path.c_str(), real)) target = real;
  }
  ReplaceOptions options;
  if (doc.exists) {
    options.mode = static_cast<int>(doc.st.st_mode & 07777);
    options.owner = static_cast<int>(doc.st.st_uid);
    options.group = static_cast<int>(doc.st.st_gid);
  }
  return replaceFileContent(target, content, options);
}

// Runs one change of a file under the write lock: reads the file anew, lets
// `change` compute the edits, and replaces the file when there are any.
template <typename Change>
bool modifyFile(const std::string& file, Change change) {
  const std::string path = resolve(file);
  std::lock_guard<std::mutex> lock(g_writeMutex);
  Document doc;
  // A file that exists but cannot be read is not overwritten.
  if (readDocument(path, doc) == Load::Failed) return false;
  doc.parse();
  std::vector<Edit> edits;
  change(doc, edits);
  if (edits.empty()) {
    setLastError(kErrorSuccess);
    return true;
  }
  const bool replaced = replaceFile(path, applyEdits(doc.text, std::move(edits)), doc);
  forget(path);
  return replaced;
}

// The value in quotes where it needs them: a value with blanks at either
// end, or one that would itself lose a pair of enclosing quotes, so that it
// reads back as it was written.
std::string quotedValue(std::string_view value) {
  const bool blankEdge = !value.empty() && (isBlank(value.front()) || isBlank(value.back()));
  if (!blankEdge && unquote(value).size() == value.size()) return std::string(value);
  std::string quoted = "\"";
  quoted += value;
  quoted += '"';
  return quoted;
}

// What a value written as `stored` reads back as.
std::string_view readBack(std::string_view stored) { return unquote(trim(stored)); }

bool inQuotes(std::string_view stored) { return unquote(stored).size() != stored.size(); }

std::string keyLine(std::string_view key, std::string_view stored, const std::string& eol) {
  std::string line(trim(key));
  line += '=';
  line += stored;
  line += eol;
  return line;
}

std::string sectionLine(std::string_view section, const std::string& eol) {
  std::string line = "[";
  line += trim(section);
  line += ']';
  line += eol;
  return line;
}

}  // namespace

std::string getProfileString(const std::string& file, const std::string& section,
                             const std::string& key, const std::string& def) {
  const std::shared_ptr<const Document> loaded = loadForRead(file);
  const Document& doc = *loaded;
  if (trim(key).empty()) return cutDefault(def);
  const Section* s = findSection(doc, section);
  if (!s) return cutDefault(def);
  const size_t i = findKey(doc, *s, key);
  if (i == npos || doc.lines[i].kind != LineKind::Key) return cutDefault(def);
  return std::string(unquote(doc.lines[i].value));
}

size_t getProfileString(const std::string& file, const std::string& section, const std::string& key,
                        const std::string& def, char* out, size_t size) {
  if (!out || size == 0) return 0;
  const std::string value = getProfileString(file, section, key, def);
  const size_t n = std::min(value.size(), size - 1);
  std::memcpy(out, value.data(), n);
  out[n] = '\0';
  return n;
}

int32_t getProfileInt(const std::string& file, const std::string& section, const std::string& key,
                      int32_t def) {
  return profileIntOf(getProfileString(file, section, key, ""), def);
}

std::string profileReadBack(std::string_view stored) { return std::string(readBack(stored)); }

int32_t profileIntOf(std::string value, int32_t def) {
  // An empty value counts as missing, as on Windows.
  if (value.empty()) return def;
  // Windows reads the value through a 30-character buffer first.
  value.resize(std::min<size_t>(value.size(), 29));
  size_t i = 0;
  while (i < value.size() && static_cast<unsigned char>(value[i]) <= ' ') ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
  // Too many digits wrap around in 32 bits, as Windows' conversion does.
  uint32_t result = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    result = result * 10u + static_cast<uint32_t>(value[i] - '0');
  }
  if (negative) result = 0u - result;
  return static_cast<int32_t>(result);
}

std::vector<std::string> getProfileSectionNames(const std::string& file) {
  const std::shared_ptr<const Document> loaded = loadForRead(file);
  const Document& doc = *loaded;
  std::vector<std::string> names;
  for (const Section& s : doc.sections) {
    if (s.header == npos || s.name.empty()) continue;
    const bool seen = std::any_of(names.begin(), names.end(),
                                  [&](const std::string& n) { return equalsNoCase(n, s.name); });
    if (!seen) names.emplace_back(s.name);
  }
  return names;
}

std::vector<std::string> getProfileKeys(const std::string& file, const std::string& section,
                                        size_t bufferSize) {
  const std::shared_ptr<const Document> loaded = loadForRead(file);
  const Document& doc = *loaded;
  std::vector<std::string> keys;
  const Section* s = findSection(doc, section);
  if (!s) return keys;
  // Each name takes its length plus a NUL and the list one more NUL. A name
  // that does not fit whole is cut to fit, and nothing follows it; the list
  // is given up once fewer than three places are left.
  size_t left = bufferSize;
  for (size_t i = s->first; i < s->end; ++i) {
    const Line& l = doc.lines[i];
    // Lines without "=" are not listed, nor are lines with an empty name.
    if (l.kind != LineKind::Key || l.name.empty()) continue;
    if (bufferSize == 0) {
      keys.emplace_back(l.name);
      continue;
    }
    if (left <= 2) break;
    const size_t n = std::min(l.name.size(), left - 2);
    keys.emplace_back(l.name.substr(0, n));
    left -= n + 1;
    if (left < 2) break;
  }
  return keys;
}

ProfileEntries getProfileSection(const std::string& file, const std::string& section) {
  const std::shared_ptr<const Document> loaded = loadForRead(file);
  const Document& doc = *loaded;
  ProfileEntries entries;
  const Section* s = findSection(doc, section);
  if (!s) return entries;
  for (size_t i = s->first; i < s->end; ++i) {
    const Line& l = doc.lines[i];
    if (l.kind == LineKind::Key && !l.name.empty()) {
      entries.emplace_back(std::string(l.name), std::string(unquote(l.value)));
    } else if (l.kind == LineKind::Bare) {
      entries.emplace_back(std::string(l.name), std::string());
    }
  }
  return entries;
}

bool writeProfileString(const std::string& file, const std::string& section, const std::string& key,
                        const std::string& value) {
  if (!validSection(section) || !validKey(key) || hasLineBreak(value)) return invalidParameter();
  return modifyFile(file, [&](const Document& doc, std::vector<Edit>& edits) {
    const std::string eol = doc.eol();
    const Section* s = findSection(doc, section);
    if (!s || s->header == npos) {
      edits.push_back(appendAtEnd(doc, sectionLine(section, eol) + keyLine(key, value, eol)));
      return;
    }
    const size_t i = findKey(doc, *s, key);
    if (i == npos) {
      edits.push_back(insertAfter(doc, lastContentLine(doc, *s), keyLine(key, value, eol)));
      return;
    }
    const Line& l = doc.lines[i];
    if (l.kind == LineKind::Key) {
      // A value the file holds in quotes (put there by hand, blanks kept)
      // stays in quotes; others are written as given and read trimmed.
      const std::string stored = inQuotes(l.value) ? quotedValue(value) : value;
      // A line that holds the value, or reads as it would, is left alone.
      if (l.value == trim(value) || unquote(l.value) == readBack(stored)) return;
      edits.push_back(Edit{l.valueBegin, l.end, stored});
    } else {
      edits.push_back(Edit{l.nameEnd, l.end, "=" + value});
    }
  });
}

bool deleteProfileKey(const std::string& file, const std::string& section, const std::string& key) {
  if (trim(section).empty() || trim(key).empty()) return invalidParameter();
  // Every line of the key goes, in every section of that name, so that no
  // duplicate surfaces as the key's value afterwards.
  return modifyFile(file, [&](const Document& doc, std::vector<Edit>& edits) {
    const std::string_view n = trim(section);
    const std::string_view k = trim(key);
    for (const Section& s : doc.sections) {
      if (s.header == npos || !equalsNoCase(s.name, n)) continue;
      for (size_t i = s.first; i < s.end; ++i) {
        const Line& l = doc.lines[i];
        if ((l.kind == LineKind::Key || l.kind == LineKind::Bare) && equalsNoCase(l.name, k)) {
          edits.push_back(Edit{l.begin, l.next, ""});
        }
      }
    }
  });
}

bool deleteProfileSection(const std::string& file, const std::string& section) {
  if (trim(section).empty()) return invalidParameter();
  // Every section of that name goes, with all its lines up to the next header.
  return modifyFile(file, [&](const Document& doc, std::vector<Edit>& edits) {
    const std::string_view n = trim(section);
    for (const Section& s : doc.sections) {
      if (s.header == npos || !equalsNoCase(s.name, n)) continue;
      edits.push_back(Edit{doc.lines[s.header].begin, doc.endOffset(s), ""});
    }
  });
}

bool writeProfileSection(const std::string& file, const std::string& section,
                         const ProfileEntries& entries) {
  if (!validSection(section)) return invalidParameter();
  for (const auto& e : entries) {
    if (!validKey(e.first) || hasLineBreak(e.second)) return invalidParameter();
  }
  return modifyFile(file, [&](const Document& doc, std::vector<Edit>& edits) {
    const std::string eol = doc.eol();
    std::string body;
    // The entries are values as read (a section copied or written back):
    // each reads back as it is.
    for (const auto& e : entries) body += keyLine(e.first, quotedValue(e.second), eol);
    const Section* s = findSection(doc, section);
    if (!s || s->header == npos) {
      edits.push_back(appendAtEnd(doc, sectionLine(section, eol) + body));
      return;
    }
    // The body goes up to its last line that is not blank; the blank lines
    // that part it from the next section stay.
    const size_t last = lastContentLine(doc, *s);
    if (last == s->header) {
      if (!body.empty()) edits.push_back(insertAfter(doc, s->header, body));
      return;
    }
    edits.push_back(Edit{doc.lines[s->first].begin, doc.lines[last].next, body});
  });
}

}  // namespace zt::os
