#include "ztLib/MailQueueWriter.h"

#include "platform/os/files/FileModes.h"
#include "platform/os/files/FileWriting.h"
#include "platform/os/files/Files.h"
#include "platform/os/files/TextFile.h"
#include "platform/os/ipc/NamedObjects.h"
#include "platform/os/ipc/ObjectName.h"
#include "platform/os/system/Accounts.h"
#include "platform/os/system/Clock.h"
#include "platform/os/system/LastError.h"
#include "platform/os/system/StandardError.h"
#include "ztLib/Directories.h"
#include "ztLib/FileState.h"
#include "ztLib/NamedEvents.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/SystemError.h"
#include "ztLib/Text.h"

namespace zt {

namespace {

constexpr char kMutexName[] = "Global\\ostrEmailMutex";
constexpr char kLocalMutexName[] = "ostrEmailMutex";
constexpr char kPathDelimiters[] = ";+$@<>()=";
// Abandoned acquisitions in a row before a writer gives up.
constexpr int kAbandonedAttempts = 3;
// Temporary names tried beside one target before the writer gives up.
constexpr int kTemporaryAttempts = 1000;
// The longest combine key that a queue file's name holds as it is. The rest
// of the name takes up to 52 bytes, the writer's ".N.temp" 9 and the "____"
// the service may put in front 4, all within the 255 bytes a name may have.
constexpr size_t kMaxCombineKeyBytes = 160;

// Holds the mail-queue mutex for one message. An abandoned mutex is released
// at once and does not count as taken; it is consistent again, so the writer
// waits for it anew. What it guards is the choice of a free name, which the
// next writer works out from the folder afresh: a writer that died while
// holding it leaves at most a ".temp" file, never a partial message.
//
// The mutex only keeps the names in order. Each writer has a temporary file
// of its own and never renames over a file, so a writer that cannot have the
// mutex (none could be made, or another process keeps it past the wait)
// still loses no message; it goes on without it and says so.
class QueueLock {
 public:
  QueueLock(os::Mutex* mutex, uint32_t waitMs) : mutex_(mutex) {
    if (!mutex_) return;
    for (int attempt = 0; attempt < kAbandonedAttempts; ++attempt) {
      const os::WaitStatus status = mutex_->lock(waitMs);
      if (status == os::WaitStatus::kSignaled) {
        owned_ = true;
        return;
      }
      if (status == os::WaitStatus::kTimeout) {
        os::writeStandardError(
            formatText("The mail queue's lock %s was not free after %u ms; the message is queued "
                       "without it\n",
                       kMutexName, static_cast<unsigned>(waitMs)));
        return;
      }
      if (status != os::WaitStatus::kAbandoned) return;
      mutex_->unlock();
    }
  }
  ~QueueLock() {
    if (owned_) mutex_->unlock();
  }
  QueueLock(const QueueLock&) = delete;
  QueueLock& operator=(const QueueLock&) = delete;

 private:
  os::Mutex* mutex_;
  bool owned_ = false;
};

std::string errorResult() { return std::string("ERROR: ") + getLastErrorText(); }

// A field that the file holds on one line: a CR or LF in it would shift every
// later line, so that a subject or a file name could add recipients.
std::string oneLine(std::string s) {
  for (char& c : s) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return s;
}

std::string orEmpty(const char* s) { return s ? std::string(s) : std::string(); }

// The key as the file name carries it. The service splits combine names at
// "_", and a "/" would make the name a path. A key too long for a name (a
// task that combines per folder, watching a deep one) keeps a readable cut
// and a hash of the whole, so that messages of one key still meet and those
// of two keys do not.
std::string combineKeyForName(const std::string& combineKey) {
  std::string key = combineKey;
  for (char& c : key) {
    if (c == '_' || c == '/') c = '-';
  }
  if (key.size() <= kMaxCombineKeyBytes) return key;
  constexpr size_t kHashText = 1 + 16;
  size_t cut = kMaxCombineKeyBytes - kHashText;
  // Not inside a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(key[cut]) & 0xC0) == 0x80) --cut;
  return key.substr(0, cut) +
         formatText("-%016llx", static_cast<unsigned long long>(os::stableNameHash(key)));
}

}  // namespace

std::string queueSubjectLine(const std::string& subject) {
  return subject.rfind("!-", 0) == 0 ? " " + subject : subject;
}

const char* mailEncodingLabel(int32_t encoding) {
  switch (encoding) {
    case kMailEncodingQuotedOff:
      return "QUOTED/OFF";
    case kMailEncodingQuotedPlain:
      return "QUOTED/PLAIN";
    case kMailEncodingQuoted8859:
      return "QUOTED/8859";
    case kMailEncodingQuotedWin1252:
      return "QUOTED/Win1252";
    case kMailEncodingQuotedWin1255:
      return "QUOTED/Win1255";
    case kMailEncodingUtf8:
      return "UTF-8";
  }
  return nullptr;
}

std::string withoutInclusionMarks(std::string text) {
  for (size_t at = text.find("@@@"); at != std::string::npos; at = text.find("@@@", at)) {
    text.insert(at + 2, " ");
  }
  return text;
}

char choosePathDelimiter(const std::vector<std::string>& paths) {
  if (paths.empty()) return ';';
  for (const char* d = kPathDelimiters; *d; ++d) {
    bool used = false;
    for (const std::string& p : paths) {
      if (p.find(*d) != std::string::npos) {
        used = true;
        break;
      }
    }
    if (!used) return *d;
  }
  return ';';
}

CMailQueueWriter::CMailQueueWriter(const std::string& subject, int32_t encoding)
    : subject_(subject), encoding_(encoding) {
  const os::ObjectSecurity* security = getNullDaclSecurityAttributes();
  mutex_ = os::Mutex::create(kMutexName, security);
  // The local name stands for this account's own object: Linux has one
  // namespace, where the plain name would be the same object that just failed.
  if (!mutex_) {
    mutex_ = os::Mutex::create(
        std::string(kLocalMutexName) + "." + std::to_string(os::effectiveUserId()), security);
  }
}

CMailQueueWriter::~CMailQueueWriter() = default;

std::string CMailQueueWriter::QueueMessage(const std::string& to, const std::string& body,
                                           const char* combineKey, int32_t combineSeconds,
                                           const char* from, bool readReceipt,
                                           const std::vector<std::string>* attachments,
                                           const char* cc, const char* bcc,
                                           const char* explicitPath) {
  // The service expects all three folders; a failure shows when the file is
  // written.
  const std::string mailDir = getConfigDirectory() + "System.Mail/";
  // Folders made here are the service's as much as those it makes itself:
  // owner and group (everyone where the named objects are), whatever the
  // umask, so that the queued mail is no more readable than the history.
  const uint32_t fileRights = readObjectSecurity().mode & 0666;
  const uint32_t folderRights = fileRights | ((fileRights & 0444) >> 2);
  for (const char* sub : {"Out", "Sent", "Fail"}) {
    std::string err;
    std::vector<std::string> created;
    createDirectoryPath(mailDir + sub, err, &created);
    for (const std::string& folder : created) os::setFileMode(folder, folderRights);
  }

  readReceipt_ = readReceipt;
  from_ = orEmpty(from);
  to_ = to;
  body_ = trimLeft(body);

  attachments_.clear();
  if (attachments) {
    // The service reads the paths back from one line split at the delimiter:
    // a path with a line break or with every delimiter would name other
    // files there (a link planted beside it, say), so it is not attached.
    std::vector<std::string> lineSafe;
    for (const std::string& given : *attachments) {
      if (given.find_first_of("\r\n") == std::string::npos) lineSafe.push_back(given);
    }
    pathDelimiter_ = choosePathDelimiter(lineSafe);
    for (const std::string& given : *attachments) {
      const bool marked = !given.empty() && given[0] == '!';
      const std::string path = marked ? given.substr(1) : given;
      const bool nameable =
          given.find_first_of(std::string("\r\n") + pathDelimiter_) == std::string::npos;
      if (nameable && fileExists(path)) {
        if (!attachments_.empty()) attachments_ += pathDelimiter_;
        attachments_ += given;
      } else {
        body_ += "\r\nWarning: could not attach " + given + "\r\n";
      }
    }
  }
  cc_ = orEmpty(cc);
  bcc_ = orEmpty(bcc);

  return writeFile(orEmpty(combineKey), combineKey != nullptr, combineSeconds, explicitPath);
}

std::string CMailQueueWriter::fileContent() const {
  std::string out;
  if (!from_.empty()) out += "!-from:" + oneLine(from_) + "\n";
  if (equalsNoCase(left(body_, 5), "<html")) out += "!-html\n";
  if (pathDelimiter_ != ';') out += std::string("!-pathdlm") + pathDelimiter_ + "\n";
  if (readReceipt_) out += "!-readrec\n";
  if (fixedTimeout) out += "!-fixedtimeout1\n";
  out += formatText("!-encoding%d\n", static_cast<int>(encoding_));
  out += formatText("!-maxcombi%d\n", static_cast<int>(maxCombine_));
  if (!preText.empty()) out += "!-preM\n" + replaceAll(preText, "~", "\n") + "\n!-endpreM\n";
  if (!postText.empty()) out += "!-postM\n" + replaceAll(postText, "~", "\n") + "\n!-endpostM\n";
  if (!midText.empty()) out += "!-midM\n" + midText + "\n!-endmidM\n";

  out += queueSubjectLine(oneLine(subject_)) + "\n";
  out += oneLine(to_) + "\n";
  out += oneLine(cc_) + "\n";
  out += oneLine(bcc_) + "\n";
  // The service trims the line: a last path that ends in a blank keeps it
  // before a closing delimiter, which the service drops.
  std::string attachments = oneLine(attachments_);
  if (trimRight(attachments).size() != attachments.size()) attachments += pathDelimiter_;
  out += attachments + "\n";
  out += "-----\n";
  out += body_ + "\n";
  return out;
}

std::string CMailQueueWriter::writeFile(const std::string& combineKey, bool combine,
                                        int32_t combineSeconds, const char* explicitPath) {
  QueueLock lock(mutex_.get(), lockWaitMs);

  os::LocalTime t;
  if (!useFixedNameTime || !os::dateTimeToLocal(fixedNameTime, t)) {
    t = os::toLocalTime(os::clockNow());
  }
  const std::string key = combineKeyForName(combineKey);
  const std::string outDir = getConfigDirectory() + "System.Mail/Out/";
  int32_t n = 0;
  std::string name;
  // The first free name after the last one tried.
  auto pickName = [&] {
    for (++n;; ++n) {
      const std::string stamp = formatText("%04d%02d%02d_%02d%02d%02d_%d", t.year, t.month, t.day,
                                           t.hour, t.minute, t.second, static_cast<int>(n));
      name = combine ? formatText("%s_%d_%s.ztmailcombine", key.c_str(),
                                  static_cast<int>(combineSeconds), stamp.c_str())
                     : stamp + ".ztmail";
      if (!os::pathExists(outDir + name)) return;
    }
  };
  pickName();

  std::string target = explicitPath ? std::string(explicitPath) : outDir + name;
  // The file is the writer's while it ends in ".temp": it is written whole
  // and on the disk before the rename hands it to the service, and a file
  // that did not get there whole never appears under its final name. It is
  // created, never opened: a name another writer (or a dead one) holds is
  // passed over, so no two writers ever share one.
  os::TemporaryFile file;
  for (int k = 0;; ++k) {
    const std::string temp =
        k == 0 ? target + ".temp" : formatText("%s.%d.temp", target.c_str(), k);
    if (file.createNew(temp)) break;
    if (os::lastError() != os::kErrorAlreadyExists || k + 1 == kTemporaryAttempts) {
      return errorResult();
    }
  }
  if (!file.setMode(os::newFileMode()) || !file.write(os::withCrLf(fileContent())) ||
      !file.sync()) {
    return errorResult();
  }
  // Never over an existing file: that one belongs to the service already.
  // A name taken since it was picked went to a writer that did not hold the
  // mutex; the message takes the next free one.
  while (!file.publish(os::fileNameOfPath(target), false)) {
    if (explicitPath || os::lastError() != os::kErrorAlreadyExists) return errorResult();
    pickName();
    target = outDir + name;
  }
  // The message is in place; a folder that cannot be synced does not undo it.
  os::syncFolderOf(target);
  return name;
}

}  // namespace zt
