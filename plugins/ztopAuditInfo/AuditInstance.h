#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/os/system/DateTime.h"
#include "platform/securitylog/SecurityLog.h"
#include "plugins/frame/PluginInstanceBase.h"
#include "plugins/ztopAuditInfo/AuditFacts.h"
#include "plugins/ztopAuditInfo/AuditSettings.h"
#include "plugins/ztopAuditInfo/EventLogMapping.h"

namespace zt {

// Largest record the reader's buffer grows to.
constexpr size_t kMaxAuditReadBuffer = 256 * 1024;
constexpr size_t kInitialAuditReadBuffer = 4096;

// How long an event waits for its own record: the kernel writes the record
// as the call ends and the daemon a few milliseconds later, while the event
// may come before either.
struct AuditRecordWait {
  std::chrono::milliseconds bound{2000};  // at most
  std::chrono::milliseconds quiet{200};   // a log that did not grow for this long is done
};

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

  // Before the look-up of an event on `path`: takes in the log until it
  // holds the event's own record (a delete for a delete event, else a write)
  // newer than what the path's last event saw, or has stopped growing,
  // within the wait's bound. The path's newest records count as seen then.
  void awaitEventRecord(const std::string& path, bool deletion);
  void setRecordWait(AuditRecordWait wait) { recordWait_ = wait; }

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
  // How the log's names become keys, made again when the watched folder or
  // the path prefix changed.
  void updateKeyRules();
  std::string realFolderOf(std::string_view folder);
  std::string eventKey(const std::string& path) const;
  bool holdsNewRecord(const std::string& key, bool deletion) const;
  void prune();
  // A failure to open or read the log, noted once until its text changes.
  void noteLogError(const std::string& text);

  AuditSettings settings_;
  EventLogMapping mapping_;
  bool mappingNoted_ = false;
  std::string configPath_;
  int64_t runId_ = -1;
  std::string monitoredFolder_;
  std::unique_ptr<securitylog::SecurityLog> log_;
  std::string lastLogError_;
  std::string keyRulesFor_;  // the folder and prefix the facts' key rules were made for
  bool keyRulesMade_ = false;
  // Real paths of folders named in the log, "" for none.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  std::unordered_map<std::string, std::string, NameHash, std::equal_to<>> realFolders_;
  // What the last event of each key saw: its newest write and delete.
  struct Seen {
    uint64_t write = 0;
    uint64_t deletion = 0;
  };
  std::unordered_map<std::string, Seen> seen_;
  AuditRecordWait recordWait_;
  bool prunePending_ = false;
  size_t readBuffer_ = kInitialAuditReadBuffer;
  AuditFacts facts_;
  std::map<uint32_t, std::string> accountNames_;
};

}  // namespace zt
