#include "ztPostMan/MailFile.h"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "platform/la/Localisation.h"
#include "platform/os/files/FileSystemIdentity.h"
#include "platform/os/files/FileWriting.h"
#include "platform/os/files/TextFile.h"
#include "platform/os/system/LastError.h"
#include "platform/os/system/StandardError.h"
#include "platform/os/system/Utf8.h"
#include "ztLib/MailQueueWriter.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/Text.h"

namespace zt {

namespace {

constexpr char kContentIdMark[] = "cid:message-root.$";

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Lines as a text-mode reader gives them, each with its line break (the last
// one may have none).
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end + 1 - start));
    start = end + 1;
  }
  return lines;
}

int intAfter(const std::string& line, size_t offset) {
  return line.size() > offset ? std::atoi(line.c_str() + offset) : 0;
}

// The name's fields between "_" marks, from the first one on.
std::vector<std::string> nameFields(const std::string& name) {
  std::vector<std::string> fields;
  size_t at = name.find('_');
  while (at != std::string::npos) {
    const size_t next = name.find('_', at + 1);
    fields.push_back(
        name.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
    at = next;
  }
  return fields;
}

bool allDigits(const std::string& s, size_t count) {
  if (s.size() != count) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool CMailFile::read() {
  // A queue file too large for memory, which anyone who may queue mail can
  // leave, is a message that cannot be read, not the end of the service.
  try {
    return readWhole();
  } catch (const std::bad_alloc&) {
    os::setLastError(os::kErrorNotEnoughMemory);
    return false;
  }
}

bool CMailFile::readWhole() {
  std::string text;
  // Anyone who may write into the queue folder can leave a FIFO there, which
  // would hold the service for good, or a link to a file it should not read.
  if (!os::readPlacedTextFile(path, text)) return false;
  // A queue file saved by an editor may start with a byte-order mark, which
  // would turn the first option into the subject and shift every header
  // line after it: the subject into the recipients.
  text.erase(0, os::utf8ByteOrderMarkLength(text));

  enum { kOptions = 0, kTo = 2, kCc, kBcc, kAttachments, kSeparator, kBody };
  int state = kOptions;
  bool inPre = false, inPost = false, inMid = false;
  // Whole lines are read, however long: a cut line would shift every later
  // header field.
  for (const std::string& line : splitLines(text)) {
    if (state >= kBody) {
      body += line;
      continue;
    }
    switch (state) {
      case kOptions:
        if (startsWith(line, "!-from:")) {
          from = trim(line.substr(7));
        } else if (startsWith(line, "!-html")) {
          html = true;
        } else if (startsWith(line, "!-pathdlm")) {
          if (line.size() > 9 && line[9] != '\n') pathDelimiter = line[9];
        } else if (startsWith(line, "!-encoding")) {
          encoding = intAfter(line, 10);
        } else if (startsWith(line, "!-maxcombi")) {
          maxCombine = intAfter(line, 10);
          os::writeStandardOutput(formatText("max combined = %i\n", maxCombine));
        } else if (startsWith(line, "!-curcombi")) {
          curCombine = intAfter(line, 10);
          os::writeStandardOutput(formatText("cur combined = %i\n", curCombine));
        } else if (startsWith(line, "!-fixedtimeout")) {
          fixedTimeout = line.size() > 14 && line[14] == '1';
        } else if (startsWith(line, "!-readrec")) {
          readReceipt = true;
        } else if (startsWith(line, "!-preM")) {
          inPre = true;
        } else if (startsWith(line, "!-endpreM")) {
          inPre = false;
        } else if (startsWith(line, "!-postM")) {
          inPost = true;
        } else if (startsWith(line, "!-endpostM")) {
          inPost = false;
        } else if (startsWith(line, "!-midM")) {
          inMid = true;
        } else if (startsWith(line, "!-endmidM")) {
          inMid = false;
        } else if (inPre) {
          preText += trimRight(line) + "\n";
        } else if (inPost) {
          postText += trimRight(line) + "\n";
        } else if (inMid) {
          midText += trimRight(line) + "\n";
        } else {
          subject = trim(line);
          state = kTo;
        }
        break;
      case kTo:
        to = normaliseAddressList(line);
        ++state;
        break;
      case kCc:
        cc = normaliseAddressList(line);
        ++state;
        break;
      case kBcc:
        bcc = normaliseAddressList(line);
        ++state;
        break;
      case kAttachments:
        attachments = trim(line);
        ++state;
        break;
      case kSeparator:
        ++state;
        break;
    }
  }
  return true;
}

bool CMailFile::writeCombined() {
  std::string out;
  if (!from.empty()) out += "!-from:" + from + "\n";
  if (html) out += "!-html\n";
  if (pathDelimiter != ';') out += std::string("!-pathdlm") + pathDelimiter + "\n";
  if (encoding != 0) out += formatText("!-encoding%i\n", encoding);
  if (maxCombine != 0) {
    out += formatText("!-maxcombi%i\n", maxCombine);
    out += formatText("!-curcombi%i\n", curCombine);
  }
  out += formatText("!-fixedtimeout%i\n", fixedTimeout ? 1 : 0);
  if (readReceipt) out += "!-readrec\n";
  if (!preText.empty()) out += "!-preM\n" + preText + "!-endpreM\n";
  if (!postText.empty()) out += "!-postM\n" + postText + "!-endpostM\n";
  if (!midText.empty()) out += "!-midM\n" + midText + "!-endmidM\n";
  // A subject read from " !-..." starts with "!-" now and needs its blank back.
  out += queueSubjectLine(subject) + "\n" + to + "\n" + cc + "\n" + bcc + "\n" + attachments + "\n";
  out += std::string(LaGetStr("... combined email message ...")) + "\n";
  out += body;

  // The messages merged into this one are deleted only once it is on disk,
  // so a failed write loses none of them. The file stays its writer's: the
  // sender reads attachments and included files with the rights of a queue
  // file's owner, and a rewrite as the service's own would lend any account
  // the service's.
  os::ReplaceOptions options;
  uint32_t uid = 0, gid = 0;
  if (!os::fileOwner(path, uid, gid)) return false;
  options.owner = static_cast<int>(uid);
  options.group = static_cast<int>(gid);
  return os::replaceFileContent(path, os::withCrLf(out), options);
}

bool CMailFile::equalForCombine(const CMailFile& o) const {
  return from == o.from && bcc == o.bcc && cc == o.cc && to == o.to &&
         pathDelimiter == o.pathDelimiter && encoding == o.encoding && preText == o.preText &&
         postText == o.postText && midText == o.midText && html == o.html &&
         maxCombine == o.maxCombine && readReceipt == o.readReceipt;
}

std::string CMailFile::namePrefix() const {
  const std::string name = getFileName(path);
  const size_t at = name.find('_', 1);
  return at == std::string::npos ? std::string() : name.substr(0, at + 1);
}

int CMailFile::combineSeconds() const {
  const std::vector<std::string> fields = nameFields(getFileName(path));
  // Only a field closed by a second "_" counts.
  return fields.size() >= 2 ? std::atoi(fields[0].c_str()) : 0;
}

bool CMailFile::fixedTimeoutExpired(os::DateTime now) const {
  if (!fixedTimeout) return false;
  const std::vector<std::string> fields = nameFields(getFileName(path));
  if (fields.size() < 3) return true;
  const std::string& date = fields[1];
  const std::string& time = fields[2];
  if (!allDigits(date, 8) || !allDigits(time, 6)) return true;
  // Whole days of the period go to the day: a long period added to the
  // seconds alone would overflow and make the message due long ago.
  const int64_t second =
      int64_t{std::atoi(time.substr(4, 2).c_str())} + std::atoi(fields[0].c_str());
  const os::DateTime created = os::dateTimeFromLocal(
      std::atoi(date.substr(0, 4).c_str()), std::atoi(date.substr(4, 2).c_str()),
      std::atoi(date.substr(6, 2).c_str()) + static_cast<int>(second / 86400),
      std::atoi(time.substr(0, 2).c_str()), std::atoi(time.substr(2, 2).c_str()),
      static_cast<int>(second % 86400));
  return !(created > now);
}

bool CMailFile::merge(const CMailFile& other) {
  curCombine += other.curCombine;
  return html ? mergeHtml(other) : mergeText(other);
}

bool CMailFile::mergeText(const CMailFile& other) {
  if (!trimLeft(body).empty()) body += "\n" + midText + "\n";
  if (subject != other.subject) body += other.subject + "\n";
  body += other.body;
  mergeAttachments(other);
  return true;
}

bool CMailFile::mergeHtml(const CMailFile& other) {
  const size_t end = toLowerAscii(body).find("</body>");
  if (end == std::string::npos) return false;
  const std::string saved = body;
  body = trimRight(body.substr(0, end));
  renumberContentIds();
  const int start = other.bodyStart();
  if (start < 0) {
    body = saved;
    return false;
  }
  std::string mid = midText;
  if (!mid.empty() && mid.back() == '\n') mid.pop_back();
  body += mid == std::string(22, '-') ? std::string("\r\n<hr />") : "\r\n" + midText + "\r\n";
  body += other.body.substr(static_cast<size_t>(start));
  if (!other.attachments.empty()) {
    mergeAttachments(other);
    renumberContentIds();
  }
  return true;
}

void CMailFile::mergeAttachments(const CMailFile& other) {
  if (other.attachments.empty()) return;
  if (!attachments.empty() && attachments.back() != pathDelimiter) attachments += pathDelimiter;
  attachments += other.attachments;
}

bool CMailFile::isFull() const {
  os::writeStandardOutput(
      formatText("max combined reached.... current=%i, max=%i\n", curCombine, maxCombine));
  return maxCombine != 0 && curCombine >= maxCombine;
}

int CMailFile::bodyStart() const {
  const std::string lower = toLowerAscii(body);
  size_t at = lower.find("<body>");
  if (at != std::string::npos) return static_cast<int>(at + 6);
  at = lower.find("<body ");
  if (at == std::string::npos) return -1;
  const size_t close = lower.find('>', at);
  return close == std::string::npos ? -1 : static_cast<int>(close + 1);
}

int CMailFile::attachmentCount() const {
  if (attachments.empty()) return 0;
  std::string list = attachments;
  while (!list.empty() && list.back() == pathDelimiter) list.pop_back();
  int count = 1;
  for (char c : list) {
    if (c == pathDelimiter) ++count;
  }
  return count;
}

void CMailFile::renumberContentIds() {
  const int count = attachmentCount();
  if (count <= 0 || body.find(kContentIdMark) == std::string::npos) return;
  body = replaceAll(body, kContentIdMark, formatText("cid:message-root.%i", count));
}

void CMailFile::addPrePostTexts() {
  if (html) {
    if (!preText.empty()) {
      const int start = bodyStart();
      // Without an opening body tag there is no place for either text.
      if (start < 0) return;
      body.insert(static_cast<size_t>(start), preText);
    }
    if (!postText.empty()) {
      const size_t end = toLowerAscii(body).find("</body>");
      if (end != std::string::npos) body.insert(end, postText);
    }
    return;
  }
  body = preText + body;
  if (!postText.empty()) body += "\n" + postText;
}

std::string normaliseAddressList(const std::string& list) {
  if (list.empty()) return std::string();
  std::string text = trim(list);
  while (!text.empty() && text.back() == ';') text.pop_back();
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(';', start);
    const std::string part =
        trim(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (!part.empty()) out += bracketAddress(part) + ";";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

std::string bracketAddress(const std::string& address) {
  if (address.empty() || address.find('<') != std::string::npos) return address;
  return "<" + address + ">";
}

}  // namespace zt
