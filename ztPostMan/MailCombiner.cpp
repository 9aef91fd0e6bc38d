/*
 * Runs the combine stage of the outbox. A pass lists the ".ztmailcombine" files, reads them, and
 * deletes those the mail filter rejects. It then merges messages with the same name prefix,
 * headers and owner, and renames to ".ztmail" those that are full or whose wait has run out. Every
 * loop polls the StopWait, so a stop request ends a pass between steps; MailCombiner repeats the
 * pass on its thread, with the interval as the wait between passes.
 */
#include "ztPostMan/MailCombiner.h"

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/os/files/FileSystemIdentity.h"
#include "platform/os/files/Files.h"
#include "platform/os/system/DateTime.h"
#include "ztLib/DirectoryListing.h"
#include "ztLib/FileState.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/Text.h"
#include "ztPostMan/EmailFilter.h"
#include "ztPostMan/MailFile.h"

namespace zt {

namespace {

constexpr size_t kMaxFiles = 5000;

// A seconds field as "%i" writes a positive number: digits, no leading zero.
bool isCombineName(const std::string& name) {
  if (toLowerAscii(getFileExtension(name)) != "ztmailcombine") return false;
  const size_t first = name.find('_');
  if (first == std::string::npos) return false;
  const size_t second = name.find('_', first + 1);
  if (second == std::string::npos) return false;
  const std::string seconds = name.substr(first + 1, second - first - 1);
  // "key_30_20240101_120000_1.ztmailcombine" gives "30" and is accepted; "key_030_..." or
  // "key__..." is refused. Nine digits at most keep the value within an int for the later atoi.
  if (seconds.empty() || seconds.size() > 9 || seconds[0] == '0') return false;
  for (char c : seconds) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

class CombineListing : public CDirectoryListing {
 public:
  explicit CombineListing(const StopWait& stopWait) : stopWait_(stopWait) {}

 protected:
  bool AcceptEntry(const os::DirectoryEntry& entry) override {
    // Once stopped, or at kMaxFiles, every further entry is refused. The stop check runs while the
    // count of accepted files is a multiple of 100.
    if (stopped_ || files.size() >= kMaxFiles) return false;
    if (files.size() % 100 == 0 && stopWait_(100)) {
      stopped_ = true;
      return false;
    }
    return isCombineName(entry.name);
  }

 private:
  const StopWait& stopWait_;
  bool stopped_ = false;
};

// Hands a combine file to the outbox pass; a file of that name there already
// keeps it waiting for the next pass.
void release(const std::string& path) {
  os::moveFileNoReplace(path, changeFileExtension(path, "ztmail"));
}

using MailList = std::vector<std::unique_ptr<CMailFile>>;

// The sender reads a message's attachments and included files with its file
// owner's rights: a message merged into another account's would name files
// to be read with that account's.
bool sameOwner(const CMailFile& a, const CMailFile& b) {
  uint32_t uidA = 0, gidA = 0, uidB = 0, gidB = 0;
  return os::fileOwner(a.path, uidA, gidA) && os::fileOwner(b.path, uidB, gidB) && uidA == uidB &&
         gidA == gidB;
}

// False when a stop request ended it.
bool mergeStep(MailList& mails, const StopWait& stopWait) {
  // For each message q, the later messages that match it are merged into q and dropped from the
  // list, until q is full.
  for (size_t a = 0; a + 1 < mails.size(); ++a) {
    if (a % 5 == 0 && stopWait(100)) return false;
    CMailFile& q = *mails[a];
    std::vector<std::string> absorbed;
    bool full = false;
    for (size_t i = a + 1; i < mails.size();) {
      if (i % 5 == 0 && stopWait(50)) break;
      CMailFile& r = *mails[i];
      if (r.namePrefix() == q.namePrefix() && q.equalForCombine(r) && sameOwner(q, r) &&
          q.merge(r)) {
        absorbed.push_back(r.path);
        // i is not advanced: the next candidate has moved into slot i.
        mails.erase(mails.begin() + static_cast<std::ptrdiff_t>(i));
        if (q.isFull()) {
          full = true;
          break;
        }
        continue;
      }
      ++i;
    }
    if (!absorbed.empty() || full) {
      if (q.writeCombined()) {
        // The absorbed files are deleted only after q's combined content is on disk.
        for (const std::string& path : absorbed) os::removeFile(path);
        if (q.isFull()) {
          release(q.path);
          mails.erase(mails.begin() + static_cast<std::ptrdiff_t>(a));
          // With a at 0 this wraps, and the loop's ++a brings it back to 0, so the message that
          // moved into slot a is tried next.
          --a;
        }
      } else {
        // The absorbed messages keep their own files and Q its old content;
        // the next pass reads them all again.
        mails.erase(mails.begin() + static_cast<std::ptrdiff_t>(a));
        --a;
      }
    }
    if (stopWait(50)) return false;
  }
  return true;
}

void expiryStep(MailList& mails, const StopWait& stopWait) {
  const os::DateTime now = os::dateTimeNow();
  // The walk runs from the end, so erasing entry n leaves the indices still to be visited
  // unchanged.
  for (size_t n = mails.size(); n-- > 0;) {
    if (n % 5 == 0 && stopWait(100)) return;
    const CMailFile& m = *mails[n];
    // combineSeconds as a fraction of a day: 30 seconds gives 30/86400 days, so a file last
    // written more than 30 s ago is released.
    const os::DateTime limit = os::addDays(now, -static_cast<double>(m.combineSeconds()) / 86400.0);
    if (isFileOlderThan(m.path, limit) || m.fixedTimeoutExpired(now)) {
      release(m.path);
      mails.erase(mails.begin() + static_cast<std::ptrdiff_t>(n));
    }
  }
}

}  // namespace

void combinePass(const std::string& outDir, const StopWait& stopWait) {
  if (!directoryExists(outDir)) return;
  CombineListing listing(stopWait);
  listing.Scan(outDir, false, "*_*_*.ztmailcombine");
  if (listing.files.empty()) return;

  CEmailFilter filter;
  MailList mails;
  // At most kMaxFiles files are read, whatever the listing holds.
  for (size_t n = 0; n < listing.files.size() && n < kMaxFiles; ++n) {
    if (n % 100 == 0 && stopWait(100)) break;
    const std::string& path = listing.files[n];
    auto mail = std::make_unique<CMailFile>(path);
    if (!mail->read()) {
      // The outbox pass files it under "Fail" when it cannot read it either.
      release(path);
      continue;
    }
    // An empty subject or body goes in as null, which the filter always passes.
    if (!filter.subjectPasses(mail->subject.empty() ? nullptr : mail->subject.c_str()) ||
        !filter.bodyPasses(mail->body.empty() ? nullptr : mail->body.c_str())) {
      // A rejected message is deleted, not handed to the outbox pass.
      os::removeFile(path);
      continue;
    }
    mails.push_back(std::move(mail));
  }

  if (stopWait(100)) return;
  if (!mergeStep(mails, stopWait)) return;
  if (stopWait(100)) return;
  expiryStep(mails, stopWait);
}

StopWait stopWaitOn(os::Event* serviceStop, os::Event* ownStop) {
  return [serviceStop, ownStop](uint32_t ms) {
    os::Waitable* objects[2];
    size_t count = 0;
    if (serviceStop) objects[count++] = serviceStop;
    if (ownStop) objects[count++] = ownStop;
    // With no event to wait on, the full time is slept and no stop is ever reported.
    if (count == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      return false;
    }
    // A timeout counts as no stop; only a signalled event returns true.
    return os::waitForAny(std::span<os::Waitable* const>(objects, count), ms).status ==
           os::WaitStatus::kSignaled;
  };
}

MailCombiner::MailCombiner(int intervalSeconds, const std::string& outDir, os::Event* serviceStop)
    : ThreadBase("MailCombiner"),
      intervalSeconds_(intervalSeconds),
      outDir_(outDir),
      serviceStop_(serviceStop) {}

MailCombiner::~MailCombiner() { stopAndJoin(); }

void MailCombiner::run() {
  const StopWait stopWait = stopWaitOn(serviceStop_, stopEvent());
  // The first pass runs at once; after each pass the interval is the wait, and a stop during it
  // ends the loop.
  do {
    combinePass(outDir_, stopWait);
  } while (!stopWait(static_cast<uint32_t>(intervalSeconds_) * 1000));
}

}  // namespace zt
