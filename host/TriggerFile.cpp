/*
 * Reads and checks trigger files, and keeps a taken list in the trigger folder until all of it was
 * given. The text is split into ";CODE;path;;" lines, and each path must lie below the watched
 * root with no ".." part. A published file is read and removed in one step; a missing file means
 * nothing was published. A taken list goes to "trigger.run", with a line count in "trigger.done":
 * keepTriggerList first, then noteTriggerListDone as lines are given, and dropTriggerList at the
 * end. At the next start, unfinishedTriggerList reads both back so the rest can be given.
 */
#include "host/TriggerFile.h"

#include <cstdlib>

#include "platform/os/files/Files.h"
#include "platform/os/files/TextFile.h"
#include "platform/os/system/LastError.h"
#include "platform/os/system/Utf8.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/Text.h"

namespace zt::host {

namespace {

constexpr char kListName[] = "trigger.run";
constexpr char kDoneName[] = "trigger.done";

// Creates or replaces `path` with mode 0600 and writes `text`; it is false when the open, the
// write or the close fails. A refusal because the name is something other than a regular file is
// also reported.
bool writeOwnText(const std::string& path, const std::string& text) {
  os::TextFileWriter file;
  os::NameKind kind;
  if (!file.openOwn(path, 0600, os::OwnFileOpen::kReplace, kind)) {
    if (kind != os::NameKind::kRegularFile) os::reportRefusedName(path, kind, false);
    return false;
  }
  return file.write(text) && file.close();
}

}  // namespace

std::vector<TriggerLine> parseTriggerText(const std::string& text) {
  std::vector<TriggerLine> lines;
  // Editors may put a UTF-8 byte-order mark in front of the first line.
  size_t at = os::utf8ByteOrderMarkLength(text);
  // A last line without '\n' ends at the text's end; `at` then becomes size + 1, which ends the
  // loop.
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    // Drops the '\r' of a CR LF ending, so that both endings give the same fields.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    // The search starts at index 1 so the leading ';' is not found. For ";FILENEW;/in/a;;", the
    // second ';' is at 8, which gives code "FILENEW" and path "/in/a;;", then "/in/a".
    const size_t second = line.find(';', 1);
    std::string code, path;
    if (line[0] == ';' && second != std::string::npos) {
      code = line.substr(1, second - 1);
      path = line.substr(second + 1);
      // The two empty fields at the end; a ";" inside the path stays its own.
      if (path.size() >= 2 && path.compare(path.size() - 2, 2, ";;") == 0) {
        path.resize(path.size() - 2);
      }
    }
    // A line that is no known event keeps its text, with code and path both empty, so a caller can
    // still name it.
    if (path.empty() || (code != "FILENEW" && code != "DIRNEW" && code != "FILECHNG")) {
      code.clear();
      path.clear();
    }
    lines.push_back({code, path, line});
  }
  return lines;
}

std::string triggerPathProblem(const std::string& path, const std::string& root) {
  // Leaves `base` with one trailing '/'; a root of "/" stays "/".
  std::string base = withoutTrailingSeparators(root);
  if (base != "/") base += '/';
  // The path must be longer than `base`, so the root itself is refused. With root "/in/", both
  // "/in" and "/inx/a" fail this prefix test.
  if (path.size() <= base.size() || path.compare(0, base.size(), base) != 0) {
    return "not in the watched folder " + root;
  }
  // Visits the '/' that ends `base`, then each later '/'. For "/in/../outside.txt", the first
  // visit already sees "/../". A trailing "/.." is caught by comparing the whole rest of the path.
  for (size_t at = base.size() - 1; at != std::string::npos; at = path.find('/', at + 1)) {
    if (path.compare(at, 4, "/../") == 0 || path.compare(at, std::string::npos, "/..") == 0) {
      return "\"..\" in the path";
    }
  }
  return "";
}

TriggerTake takeTriggerFile(const std::string& path, std::string& text, std::string& problem) {
  os::NameKind kind = os::NameKind::kRegularFile;
  if (os::takeRegularFile(path, text, kind)) return TriggerTake::kTaken;
  const uint32_t error = os::lastError();
  // A missing file or folder means nothing is published: kNone, with `problem` left alone.
  if (error == os::kErrorFileNotFound || error == os::kErrorPathNotFound) return TriggerTake::kNone;
  // Whatever else stands under the name is not the publisher's to lose.
  switch (kind) {
    case os::NameKind::kSymbolicLink:
      problem = "a symbolic link, not followed";
      break;
    case os::NameKind::kDirectory:
      problem = "a folder, not a file";
      break;
    case os::NameKind::kFifo:
      problem = "a FIFO, not a regular file";
      break;
    case os::NameKind::kOther:
      problem = "not a regular file";
      break;
    // A regular file that could not be read gets the system's error text, with trailing whitespace
    // trimmed.
    case os::NameKind::kRegularFile:
      problem = "not readable: " + trimRight(os::systemErrorText(error));
      break;
  }
  return TriggerTake::kRefused;
}

bool keepTriggerList(const std::string& dir, const std::string& text) {
  // The count is reset to 0 before the list is written. A kill between the two writes then leaves
  // any older list with a count of 0, so it is given again in full rather than skipped by a stale
  // count.
  return writeOwnText(dir + "/" + kDoneName, "0\n") && writeOwnText(dir + "/" + kListName, text);
}

void noteTriggerListDone(const std::string& dir, size_t lines) {
  writeOwnText(dir + "/" + kDoneName, std::to_string(lines) + "\n");
}

bool unfinishedTriggerList(const std::string& dir, std::string& text, size_t& done) {
  const std::string list = dir + "/" + kListName;
  os::NameKind kind;
  // No list means no unfinished run; a name that is not a regular file is reported as well.
  if (!os::readOwnTextFile(list, text, kind)) {
    if (kind != os::NameKind::kRegularFile) os::reportRefusedName(list, kind, false);
    return false;
  }
  // A count cut short by the kill reads as none given: the lines are given
  // again rather than lost.
  std::string count;
  // A missing count file leaves `done` at 0. strtoull reads the leading digits, so "1\r\n" gives
  // 1, and text with no digits gives 0.
  done = 0;
  if (os::readOwnTextFile(dir + "/" + kDoneName, count, kind)) {
    done = static_cast<size_t>(std::strtoull(count.c_str(), nullptr, 10));
  }
  return true;
}

void dropTriggerList(const std::string& dir) {
  // The list goes first. A count left alone by a kill between the two removals is ignored, because
  // there is no list beside it.
  os::removeFile(dir + "/" + kListName);
  os::removeFile(dir + "/" + kDoneName);
}

}  // namespace zt::host
