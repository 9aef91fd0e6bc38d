/*
 * Keeps the record of sent messages left in "Out" as a text file, one CR LF line per message file:
 * device, inode, size, last-write seconds and nanoseconds, then the escaped queue name. load()
 * replaces the entries with whatever parses from the file, while add(), remove() and keepOnly()
 * edit them in memory and set changed_ only when they really change something. save() rewrites the
 * whole file and clears changed_ only when the write succeeds. Entries are matched through same(),
 * by file identity and never by name.
 */
#include "ztPostMan/SentRecord.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <sstream>

#include "platform/os/files/FileWriting.h"
#include "ztLib/Text.h"

namespace zt {

namespace {

// Written at the top of every save, even with no entries; load() skips it like any line starting
// with "#".
constexpr char kHeader[] =
    "# Sent messages that stay in Out and are not sent again: device inode size "
    "last-write name\r\n";

// A queue name may hold any byte but "/": those that would end the line, and
// the escape itself, are written as "%XX".
std::string escapeName(const std::string& name) {
  // Only "%", CR and LF are escaped, so the name still cannot break the line; "a%b" becomes
  // "a%25b" and reads back as "a%b".
  std::string out;
  for (const char c : name) {
    if (c == '%' || c == '\r' || c == '\n') {
      out += formatText("%%%02X", static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out;
}

// Only uppercase hex is accepted, matching the "%02X" that escapeName() writes.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string unescapeName(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A "%" is decoded only when two valid hex digits follow it; "%2" at the end of a line, or
    // "%zz", is copied through as plain text.
    const int high = text[i] == '%' && i + 2 < text.size() ? hexDigit(text[i + 1]) : -1;
    const int low = high >= 0 ? hexDigit(text[i + 2]) : -1;
    if (low >= 0) {
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

// All five identity fields must match, so a file rewritten in place with a new size or write time
// no longer counts as recorded; the name is never compared.
bool SentRecord::same(const Entry& e, const os::FileInfo& f) {
  return e.device == f.device && e.inode == f.inode && e.size == f.size &&
         e.seconds == f.lastWrite.seconds && e.nanoseconds == f.lastWrite.nanoseconds;
}

void SentRecord::load() {
  entries_.clear();
  // A fresh load starts out unchanged, even though it drops whatever was held in memory.
  changed_ = false;
  std::string text;
  os::NameKind kind = os::NameKind::kRegularFile;
  // Missing, or anything but a file of the service's own: nothing recorded.
  if (!os::readOwnFile(path_, text, kind)) return;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // save() ends lines with CR LF, and getline leaves the CR behind.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    Entry e;
    int used = 0;
    // The nanoseconds are saved zero-padded to nine digits, and "%d" reads them as decimal, so
    // "3.000000004" reads back as 3 s and 4 ns. A line that doesn't parse is skipped without a
    // word.
    if (std::sscanf(line.c_str(), "%" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNd64 ".%" SCNd32 " %n",
                    &e.device, &e.inode, &e.size, &e.seconds, &e.nanoseconds, &used) != 5 ||
        used <= 0) {
      continue;
    }
    // "%n" is taken after the space that follows the time, so the name starts at its first
    // non-blank byte.
    e.name = unescapeName(line.substr(static_cast<size_t>(used)));
    entries_.push_back(std::move(e));
  }
}

bool SentRecord::contains(const os::FileInfo& file) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& e) { return same(e, file); });
}

void SentRecord::add(const std::string& name, const os::FileInfo& file) {
  // A file already recorded is not added twice, and changed_ stays as it was.
  if (contains(file)) return;
  entries_.push_back({file.device, file.inode, file.size, file.lastWrite.seconds,
                      file.lastWrite.nanoseconds, name});
  changed_ = true;
}

void SentRecord::remove(const os::FileInfo& file) {
  const auto end = std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) { return same(e, file); });
  // "|=" keeps an earlier change marked even when this call removes nothing.
  changed_ |= end != entries_.end();
  entries_.erase(end, entries_.end());
}

// Costs one comparison per entry and listed file pair; an empty `present` drops every entry.
void SentRecord::keepOnly(const std::vector<os::FileInfo>& present) {
  const auto end = std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
    return std::none_of(present.begin(), present.end(),
                        [&](const os::FileInfo& f) { return same(e, f); });
  });
  changed_ |= end != entries_.end();
  entries_.erase(end, entries_.end());
}

bool SentRecord::save(bool sync) {
  std::string text = kHeader;
  for (const Entry& e : entries_) {
    text += formatText("%" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRId64 ".%09" PRId32 " ", e.device,
                       e.inode, e.size, e.seconds, e.nanoseconds) +
            escapeName(e.name) + "\r\n";
  }
  os::ReplaceOptions options;
  // The service's own: whoever may queue mail has no business in it.
  options.mode = 0600;
  options.sync = sync;
  if (!os::replaceFileContent(path_, text, options)) return false;
  // Cleared only here, so after a failed write changed() stays true and a later save can try
  // again.
  changed_ = false;
  return true;
}

}  // namespace zt
