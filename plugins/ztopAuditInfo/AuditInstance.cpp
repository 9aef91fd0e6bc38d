#include "plugins/ztopAuditInfo/AuditInstance.h"

#include <chrono>
#include <exception>
#include <thread>

#include "platform/la/Localisation.h"
#include "platform/os/LastError.h"
#include "ztLib/SystemError.h"
#include "ztLib/TaskConfig.h"
#include "ztLib/Text.h"

namespace zt {

namespace {

// An account name longer than the lookup's buffer gives no user.
constexpr size_t kAccountNameChars = 256;

}  // namespace

AuditInstance::AuditInstance(std::string aboutText) : PluginInstanceBase(std::move(aboutText)) {}

AuditInstance::~AuditInstance() = default;

int AuditInstance::loadConfiguration(const std::string& configPath, const std::string& section,
                                     CTaskConfig* task,
                                     const std::function<void(AuditInstance&)>& setUpOutput) {
  beginLoad(configPath, section, task);
  configPath_ = configPath;
  settings_ = readAuditSettings(configPath, section);
  runId_ = getCurrentRun();

  mapping_ = readEventLogMapping(eventLogMappingPath(settings_.operatingSystem));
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

  if (setUpOutput) setUpOutput(*this);
  readSecurityLog(false);
  facts_.pruneAuditFacts(os::dateTimeNow());
  noteRun(kAnnotationInfo, LaGetStr("Done reading of the security event log"));
  return kPluginDone;
}

bool AuditInstance::readSecurityLog(bool retry) {
  if (!log_) {
    noteRun(kAnnotationDetail, "open event log");
    log_ = securitylog::SecurityLog::open(settings_.auditLogDir);
    if (!log_) {
      setError(getLastErrorText());
      noteRun(kAnnotationError, errorText());
      return false;
    }
    noteRun(kAnnotationDetail, "event log opened");
    prunePending_ = false;
  }
  const std::string prefix =
      toLowerAscii(settings_.remoteDir.empty() ? monitoredFolder_ : settings_.remoteDir);
  std::vector<securitylog::SecurityRecord> records;
  uint32_t error = 0;
  size_t needed = 0;
  for (;;) {
    // Their room serves the next read.
    log_->recycle(records);
    error = log_->read(securitylog::ReadDirection::kForwards, readBuffer_, records, needed);
    if (error == os::kErrorInsufficientBuffer && needed <= kMaxAuditReadBuffer) {
      // One large record must not stop every later read: the buffer grows
      // to what it needs.
      readBuffer_ = needed;
      continue;
    }
    if (error != 0) break;
    for (const securitylog::SecurityRecord& record : records) {
      try {
        facts_.processSecurityRecord(mapping_, record, prefix, lookupAccountName(record));
      } catch (const std::exception&) {
        noteRun(kAnnotationError,
                LaGetStr("exception while processing event log record, event was ignored"));
      }
    }
  }
  const EventLogErrorClass kind = classifyEventLogError(error, needed);
  if (kind.endOfLog) {
    if (prunePending_) {
      facts_.pruneAuditFacts(os::dateTimeNow());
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
    default:
      setError(LaGetStr("Could not read eventlog - ") + os::systemErrorText(error));
      noteRun(kAnnotationError, std::string(errorText()) + " (loc: realread)");
      break;
  }
  return kind;
}

bool AuditInstance::restartRead(uint32_t error, bool retry) {
  if (retry) {
    setError(LaGetStr("Could not read eventlog - ") + os::systemErrorText(error));
    noteRun(kAnnotationError,
            std::string(errorText()) + " (loc: realread - prevent deep recursion)");
    return false;
  }
  // A changed log may change again and restart again; a lost one restarts
  // once.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  log_.reset();
  facts_.clearAuditFacts();
  const bool result = readSecurityLog(error != securitylog::kErrorEventLogFileChanged);
  facts_.pruneAuditFacts(os::dateTimeNow());
  return result;
}

std::string AuditInstance::prefixRoot() const {
  if (monitoredFolder_.empty() || monitoredFolder_.back() == '/') return monitoredFolder_;
  return monitoredFolder_ + "/";
}

const AuditFileRecord* AuditInstance::findEventFile(const std::string& path,
                                                    std::string* key) const {
  const std::string k = translateEventPath(path, settings_.remoteDir, prefixRoot());
  if (key) *key = k;
  return facts_.find(k);
}

std::string AuditInstance::lookupAccountName(const securitylog::SecurityRecord& record) {
  if (!record.hasUser) return {};
  auto found = accountNames_.find(record.userId);
  if (found != accountNames_.end()) return found->second;
  std::string name;
  if (!securitylog::lookupAccountName(record, name) || name.size() >= kAccountNameChars) {
    name.clear();
  }
  accountNames_.emplace(record.userId, name);
  return name;
}

}  // namespace zt
