/*
 * Reads the local security event log into AuditFacts for one audit task and answers, for each file
 * event, which log record explains it. loadConfiguration reads the settings and mapping, then does
 * a first full read. readSecurityLog opens the log lazily, drains records into facts_ until the
 * log reports an end, and reopens and rereads from the start when the log changed or its handle
 * was lost. Key rules, built from the watched folder and the remote prefix, decide how the log's
 * names become lookup keys. awaitEventRecord polls the log until a path has a record newer than
 * the one its last event saw.
 */
#include "plugins/ztopAuditInfo/AuditInstance.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/la/Localisation.h"
#include "platform/os/system/LastError.h"
#include "ztLib/SystemError.h"
#include "ztLib/TaskConfig.h"
#include "ztLib/Text.h"

namespace zt {

namespace {

// An account name longer than the lookup's buffer gives no user.
constexpr size_t kAccountNameChars = 256;
// Folders of the log's names whose real paths are kept; more start afresh.
constexpr size_t kMaxRealFolders = 4096;
// Entries of the watched folder looked at to tell how it takes case.
constexpr int kCaseProbes = 64;

// Returns "" on any failure: canonical needs the path to exist and resolves every link on the way.
std::string realPath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(path, ec);
  return ec ? std::string() : real.string();
}

// Only ASCII letters swap, so 'a' gives 'A'; other bytes, UTF-8 bytes included, stay as they are.
char swappedCase(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  return c;
}

// Whether the file system of `folder` takes names without regard to case
// (vfat, a share, a case-folding folder): an entry found again under its name
// with the case of its letters swapped. Without an entry to try, case counts.
bool ignoresCase(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  int looked = 0;
  // Names without letters, such as "123", are skipped but still count toward the 64 probes. An
  // iterator error ends the loop with false.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end && looked < kCaseProbes;
       it.increment(ec), ++looked) {
    const std::string name = it->path().filename().string();
    std::string swapped = name;
    std::transform(swapped.begin(), swapped.end(), swapped.begin(), swappedCase);
    if (swapped == name) continue;
    std::error_code same;
    // The first name that changes under the swap decides. If "fOO" does not exist beside "Foo",
    // equivalent fails with an error, and that counts as case mattering.
    return fs::equivalent(it->path(), it->path().parent_path() / swapped, same) && !same;
  }
  return false;
}

}  // namespace

AuditInstance::AuditInstance(std::string aboutText) : PluginInstanceBase(std::move(aboutText)) {}

AuditInstance::~AuditInstance() = default;

int AuditInstance::loadConfiguration(const std::string& configPath, const std::string& section,
                                     CTaskConfig* task,
                                     const std::function<void(AuditInstance&)>& setUpOutput) {
  beginLoad(configPath, section, task);
  configPath_ = configPath;
  lastLogError_.clear();
  settings_ = readAuditSettings(configPath, section);
  runId_ = getCurrentRun();

  mapping_ = readEventLogMapping(eventLogMappingPath(settings_.operatingSystem));
  // mappingNoted_ is never reset, so the warning comes once per instance even when the
  // configuration is loaded again.
  if (!mapping_.complete() && !mappingNoted_) {
    mappingNoted_ = true;
    noteRun(kAnnotationWarning,
            std::string(LaGetStr("The mapping file is incomplete; facts it does not map stay "
                                 "unknown:")) +
                " " + eventLogMappingPath(settings_.operatingSystem));
  }
  noteRun(kAnnotationInfo, LaGetStr("Initial read of the security event log"));

  // Watched folders are local paths here (shares are mounted folders), so
  // the log is always this computer's.
  monitoredFolder_ = task ? task->directoryToMonitor() : std::string();
  noteRun(kAnnotationInfo, LaGetStr("Will use the local security event log"));

  // setUpOutput reads settings_ and the config path, so it must run after they are set.
  if (setUpOutput) setUpOutput(*this);
  // retry is false here, so a restart during this first read is still allowed.
  readSecurityLog(false);
  prune();
  noteRun(kAnnotationInfo, LaGetStr("Done reading of the security event log"));
  return kPluginDone;
}

void AuditInstance::noteLogError(const std::string& text) {
  // Every event tries again: the same failure is told once, a new one again.
  if (text == lastLogError_) return;
  lastLogError_ = text;
  noteRun(kAnnotationError, text);
}

bool AuditInstance::readSecurityLog(bool retry) {
  // The log opens on first use and again after restartRead or closeLog. On failure the message is
  // the failed name, if any, then the system's error text.
  if (!log_) {
    noteRun(kAnnotationDetail, "open event log");
    std::string failed;
    log_ = securitylog::SecurityLog::open(settings_.auditLogDir, &failed);
    if (!log_) {
      const std::string reason = getLastErrorText();
      setError(failed.empty() ? reason : failed + ": " + reason);
      noteLogError(errorText());
      return false;
    }
    noteRun(kAnnotationDetail, "event log opened");
    // Clearing the last error means a later failure with the same text is reported again. A prune
    // requested before the log opened is dropped.
    lastLogError_.clear();
    prunePending_ = false;
  }
  // Rules are refreshed before records are processed, so new records get keys for the current
  // folder and prefix.
  updateKeyRules();
  std::vector<securitylog::SecurityRecord> records;
  uint32_t error = 0;
  size_t needed = 0;
  for (;;) {
    // Their room serves the next read.
    log_->recycle(records);
    error = log_->read(securitylog::ReadDirection::kForwards, readBuffer_, records, needed);
    // For example, with a 4096-byte buffer and a record needing 10000 bytes, the buffer becomes
    // 10000 and stays that size for later reads. A need above 256 KiB leaves the loop and is
    // classified as a buffer that is too small.
    if (error == os::kErrorInsufficientBuffer && needed <= kMaxAuditReadBuffer) {
      // One large record must not stop every later read: the buffer grows
      // to what it needs.
      readBuffer_ = needed;
      continue;
    }
    // A read with no error has delivered records. The loop ends only on an error code, and end of
    // log is one of them.
    if (error != 0) break;
    for (const securitylog::SecurityRecord& record : records) {
      // A record that throws is skipped; the records after it are still processed.
      try {
        facts_.processSecurityRecord(mapping_, record, lookupAccountName(record));
      } catch (const std::exception&) {
        noteRun(kAnnotationError,
                LaGetStr("exception while processing event log record, event was ignored"));
      }
    }
  }
  const EventLogErrorClass kind = classifyEventLogError(error, needed);
  // Only reaching the end counts as success, and a prune that the timer requested runs only then.
  if (kind.endOfLog) {
    if (prunePending_) {
      prune();
      prunePending_ = false;
    }
    return true;
  }
  if (kind.restart) return restartRead(error, retry);
  return false;
}

EventLogErrorClass AuditInstance::classifyEventLogError(uint32_t error, size_t needed) {
  EventLogErrorClass kind;
  switch (error) {
    case os::kErrorHandleEof:
      kind.endOfLog = true;
      break;
    case os::kErrorInsufficientBuffer:
      kind.bufferTooSmall = true;
      noteRun(
          kAnnotationError,
          formatText("buffer too small (unexpected), buffer currently is %lu bytes, windows "
                     "wants %lu bytes",
                     static_cast<unsigned long>(readBuffer_), static_cast<unsigned long>(needed)));
      break;
    case securitylog::kErrorEventLogFileChanged:
      kind.restart = true;
      noteRun(kAnnotationInfo, LaGetStr("The Security Event Log has changed between reads. Will "
                                        "restart scanning the log."));
      break;
    case os::kErrorInvalidHandle:
      kind.restart = true;
      noteRun(kAnnotationInfo,
              LaGetStr("The Security Event Log handle has become invalid. Will restart scanning "
                       "the log. (ERROR_INVALID_HANDLE)"));
      break;
    case securitylog::kErrorRpcCallFailed:
      kind.restart = true;
      noteRun(kAnnotationInfo,
              LaGetStr("The Security Event Log handle has become invalid. Will restart scanning "
                       "the log. (RPC_S_CALL_FAILED)"));
      break;
    default: {
      // log_ may be null here, since restartRead resets it before it reads again.
      const std::string failed = log_ ? log_->failedName() : std::string();
      setError(LaGetStr("Could not read eventlog - ") + (failed.empty() ? "" : failed + ": ") +
               os::systemErrorText(error));
      noteLogError(std::string(errorText()) + " (loc: realread)");
      break;
    }
  }
  return kind;
}

bool AuditInstance::restartRead(uint32_t error, bool retry) {
  // The nested read passes retry=true, so a second restart from inside it fails instead of
  // recursing further.
  if (retry) {
    setError(LaGetStr("Could not read eventlog - ") + os::systemErrorText(error));
    noteRun(kAnnotationError,
            std::string(errorText()) + " (loc: realread - prevent deep recursion)");
    return false;
  }
  // A changed log may change again and restart again; a lost one restarts
  // once.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Facts and seen_ are cleared because the reopened log is read from its start and rebuilds every
  // record.
  log_.reset();
  facts_.clearAuditFacts();
  seen_.clear();
  const bool result = readSecurityLog(error != securitylog::kErrorEventLogFileChanged);
  prune();
  return result;
}

// seen_ entries whose key lost its record are dropped with it, so seen_ never keeps keys that
// facts_ no longer has.
void AuditInstance::prune() {
  facts_.pruneAuditFacts(os::dateTimeNow());
  std::erase_if(seen_, [this](const auto& entry) { return !facts_.find(entry.first); });
}

void AuditInstance::updateKeyRules() {
  const std::string folder = securitylog::canonicalName(monitoredFolder_);
  // Both inputs are joined with a newline, so a change to either the folder or the prefix rebuilds
  // the rules.
  const std::string inputs = folder + '\n' + settings_.remoteDir;
  if (keyRulesMade_ && inputs == keyRulesFor_) return;
  keyRulesMade_ = true;
  keyRulesFor_ = inputs;
  // Cached real paths belong to the old rules and are dropped with them.
  realFolders_.clear();
  AuditKeyRules rules;
  // The case probe runs only when the rules are rebuilt, not on every read.
  rules.foldCase = !folder.empty() && ignoresCase(folder);
  if (!settings_.remoteDir.empty()) {
    // Another computer's names: taken as they stand.
    rules.prefix = settings_.remoteDir;
  } else if (monitoredFolder_.empty()) {
    rules.prefix.clear();
  } else {
    rules.prefix = folder;
    const std::string real = realPath(folder);
    // Set only when a link changes the path, for example /data/watch leading to /mnt/disk/watch.
    if (!real.empty() && real != folder) rules.realFolder = real;
    rules.realFolderOf = [this](std::string_view f) { return realFolderOf(f); };
  }
  facts_.setKeyRules(std::move(rules));
}

std::string AuditInstance::realFolderOf(std::string_view folder) {
  auto found = realFolders_.find(folder);
  if (found != realFolders_.end()) return found->second;
  // At 4096 entries the whole cache is emptied, not one entry. Failed lookups are cached as "" as
  // well.
  if (realFolders_.size() >= kMaxRealFolders) realFolders_.clear();
  std::string key(folder);
  std::string real = realPath(key);
  return realFolders_.emplace(std::move(key), std::move(real)).first->second;
}

std::string AuditInstance::prefixRoot() const {
  const std::string folder = securitylog::canonicalName(monitoredFolder_);
  // "/data/watch" becomes "/data/watch/"; an empty folder stays "" and "/" stays "/".
  if (folder.empty() || folder.back() == '/') return folder;
  return folder + "/";
}

std::string AuditInstance::eventKey(const std::string& path) const {
  return translateEventPath(path, settings_.remoteDir, prefixRoot(), facts_.keyRules().foldCase);
}

const AuditFileRecord* AuditInstance::findEventFile(const std::string& path,
                                                    std::string* key) const {
  const std::string k = eventKey(path);
  if (key) *key = k;
  return facts_.find(k);
}

bool AuditInstance::holdsNewRecord(const std::string& key, bool deletion) const {
  const AuditFileRecord* record = facts_.find(key);
  if (!record) return false;
  auto seen = seen_.find(key);
  // A key with no entry compares against 0, so any record with a nonzero time counts as new.
  const Seen before = seen == seen_.end() ? Seen() : seen->second;
  return deletion ? record->lastDelete > before.deletion : record->lastWrite > before.write;
}

void AuditInstance::awaitEventRecord(const std::string& path, bool deletion) {
  using Clock = std::chrono::steady_clock;
  // Polled: the daemon writes a record within milliseconds of the call.
  constexpr auto kPoll = std::chrono::milliseconds(2);
  const Clock::time_point start = Clock::now();
  Clock::time_point grew = start;
  uint64_t bytes = log_ ? log_->bytesRead() : 0;
  // The loop stops when the log is not open, when the record is found, when the log has not grown
  // for `quiet`, or when `bound` has passed. With 200 ms quiet and growth at 0 and 50 ms only, it
  // stops near 250 ms.
  for (;;) {
    readSecurityLog();
    const std::string key = eventKey(path);
    if (!log_ || holdsNewRecord(key, deletion)) break;
    const Clock::time_point now = Clock::now();
    const uint64_t read = log_->bytesRead();
    if (read != bytes) {
      bytes = read;
      grew = now;
    } else if (now - grew >= recordWait_.quiet) {
      break;
    }
    if (now - start >= recordWait_.bound) break;
    std::this_thread::sleep_for(kPoll);
  }
  // The record's times are marked as seen even when the wait ended without a new record.
  const std::string key = eventKey(path);
  if (const AuditFileRecord* record = facts_.find(key)) {
    seen_[key] = Seen{record->lastWrite, record->lastDelete};
  }
}

std::string AuditInstance::lookupAccountName(const securitylog::SecurityRecord& record) {
  // Records without a user give "" and are not cached.
  if (!record.hasUser) return {};
  auto found = accountNames_.find(record.userId);
  if (found != accountNames_.end()) return found->second;
  std::string name;
  // Names of 256 characters or more, and failed lookups, are cached as "", so the lookup is not
  // repeated for that account.
  if (!securitylog::lookupAccountName(record, name) || name.size() >= kAccountNameChars) {
    name.clear();
  }
  accountNames_.emplace(record.userId, name);
  return name;
}

}  // namespace zt
