#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/DateTime.h"
#include "platform/securitylog/SecurityLog.h"
#include "plugins/PluginInstanceBase.h"
#include "plugins/ztopAuditInfo/AuditFacts.h"
#include "plugins/ztopAuditInfo/AuditSettings.h"
#include "plugins/ztopAuditInfo/EventLogMapping.h"

namespace zt {

// Largest record the reader's buffer grows to.
constexpr size_t kMaxAuditReadBuffer = 256 * 1024;
constexpr size_t kInitialAuditReadBuffer = 4096;

// How a read of the log ended (classifyEventLogError).
struct EventLogErrorClass {
  bool endOfLog = false;
  bool restart = false;
  bool bufferTooSmall = false;
};

// One loaded audit plug-in: its settings, the open security log and the
// facts read from it. Owned by the caller from afterLoad to beforeUnload;
// events, the timer and loadConfiguration come on the host's thread, the
// digest list alone is shared with timer calls (digestMutex_).
class AuditInstance : public PluginInstanceBase {
 public:
  explicit AuditInstance(std::string aboutText);
  ~AuditInstance() override;

  // Settings, mapping, log source, `setUpOutput` (the template and the CSV
  // set-up), first full read of the log and pruning.
  int loadConfiguration(const std::string& configPath, const std::string& section,
                        CTaskConfig* task,
                        const std::function<void(AuditInstance&)>& setUpOutput = {});

  // Takes in the records written since the last read (opens the log when
  // needed); true when the end of the log was reached.
  bool readSecurityLog(bool retry = false);
  EventLogErrorClass classifyEventLogError(uint32_t error, size_t needed);

  // The record of an event's path (translated through the path prefix);
  // null when the log never named it. `key` gets the looked-up form.
  const AuditFileRecord* findEventFile(const std::string& path, std::string* key = nullptr) const;
  // The folder the path prefix stands for: the watched folder with a
  // trailing "/" (the assistant derives the prefix against the same root).
  std::string prefixRoot() const;

  // The timer's reader half: the next read that reaches the end prunes.
  void requestPrune() { prunePending_ = true; }

  // The account name of a record, cached per account.
  std::string lookupAccountName(const securitylog::SecurityRecord& record);

  AuditSettings& settings() { return settings_; }
  const AuditSettings& settings() const { return settings_; }
  const EventLogMapping& mapping() const { return mapping_; }
  void setMapping(const EventLogMapping& mapping) { mapping_ = mapping; }
  AuditFacts& facts() { return facts_; }
  const AuditFacts& facts() const { return facts_; }
  const std::string& monitoredFolder() const { return monitoredFolder_; }
  void setMonitoredFolder(const std::string& folder) { monitoredFolder_ = folder; }
  bool logOpen() const { return log_ != nullptr; }
  void closeLog() { log_.reset(); }
  size_t readBufferSize() const { return readBuffer_; }
  const std::string& configPath() const { return configPath_; }
  int64_t runId() const { return runId_; }

  // The output's state (reports, CSV, digest).
  std::string templateText;
  std::string csvHeader;
  std::string csvRowTemplate;
  std::string csvSeparatorText;
  bool firstTimer = true;
  os::DateTime digestBase;
  std::mutex digestMutex;
  // Guarded by digestMutex.
  std::vector<std::string> digest;

 private:
  bool restartRead(uint32_t error, bool retry);

  AuditSettings settings_;
  EventLogMapping mapping_;
  bool mappingNoted_ = false;
  std::string configPath_;
  int64_t runId_ = -1;
  std::string monitoredFolder_;
  std::unique_ptr<securitylog::SecurityLog> log_;
  bool prunePending_ = false;
  size_t readBuffer_ = kInitialAuditReadBuffer;
  AuditFacts facts_;
  std::map<uint32_t, std::string> accountNames_;
};

}  // namespace zt
