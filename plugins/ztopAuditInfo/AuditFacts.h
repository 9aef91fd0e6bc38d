#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/os/system/DateTime.h"
#include "plugins/ztopAuditInfo/AuditText.h"
#include "plugins/ztopAuditInfo/EventLogMapping.h"

namespace zt::securitylog {
struct SecurityRecord;
}

namespace zt {

// One thing the log says happened to a file. Its texts are shared with the
// other operations that say the same, so that one takes 64 bytes.
struct AuditOperation {
  os::DateTime time;      // local time of the record
  AuditText user;         // account of the record (no domain); opens and closes
  AuditText program;      // image of the process; opens only ("?" when unmapped)
  AuditText operation;    // "Open File", "Close", "Delete", "Used a granted permission."
  bool success = false;   // the record is an audit success
  uint32_t handle = 0;    // handle id of the record
  AuditText computer;     // opens only
  AuditText account;      // domain "\\" user from the strings; opens only
  AuditText description;  // account, program, computer, accesses
  bool isOpen = false;
  bool isClose = false;
};

// What the log says about one path; owned by the facts.
struct AuditFileRecord {
  os::DateTime firstSeen;
  os::DateTime lastSeen;
  std::vector<AuditOperation> operations;  // oldest first
  // Where the newest write (an open that writes, a permission used) and the
  // newest delete stand among all the facts' operations; 0 for none. An
  // event waits for one newer than what the path's last event saw.
  uint64_t lastWrite = 0;
  uint64_t lastDelete = 0;
};

// How the object names of the log become the keys of the facts.
struct AuditKeyRules {
  // A name must begin with it (plain comparison): the path prefix, else the
  // watched folder.
  std::string prefix;
  // The watched folder's real path where it is another: names below it are
  // kept below the prefix.
  std::string realFolder;
  // The file system of the watched folder ignores case: keys are lower-cased.
  bool foldCase = false;
  // The real path of a folder a name lies in, "" when it has none; names
  // that reach the watched folder through a link are kept below the prefix.
  // Unset for the path prefix, whose names are another computer's.
  std::function<std::string(std::string_view folder)> realFolderOf;
};

// A successful open not yet closed.
struct OpenHandle {
  uint32_t handle = 0;
  std::string_view path;              // the facts' key of `record`, which holds its text
  AuditFileRecord* record = nullptr;  // the facts' record of `path`
};

// The facts of one instance: a record per lower-cased path and the open
// handles, newest last. Built and read on the instance's calling thread.
class AuditFacts {
 public:
  // How names become keys, for the records processed from now on.
  void setKeyRules(AuditKeyRules rules);
  const AuditKeyRules& keyRules() const { return rules_; }

  // Turns one log record into facts: `user` is the record's account name.
  void processSecurityRecord(const EventLogMapping& mapping,
                             const securitylog::SecurityRecord& record, const std::string& user);

  void recordObjectOpen(const EventLogMapping& mapping, const std::vector<std::string>& strings,
                        os::DateTime time, const securitylog::SecurityRecord& record,
                        const std::string& user);
  void recordHandleClose(const EventLogMapping& mapping, const std::vector<std::string>& strings,
                         os::DateTime time, const securitylog::SecurityRecord& record,
                         const std::string& user);
  void recordObjectDelete(const EventLogMapping& mapping, const std::vector<std::string>& strings,
                          os::DateTime time, const securitylog::SecurityRecord& record);
  void recordPermissionUse(const EventLogMapping& mapping, const std::vector<std::string>& strings,
                           os::DateTime time, const securitylog::SecurityRecord& record);

  // The newest open-handle entry with `handle`: its index (-1 when none),
  // path, and the path's record (null when it has none).
  AuditFileRecord* findFactsByHandle(uint32_t handle, std::string& path, int& index);

  // Keeps the facts small; `now` is the current local time.
  void pruneAuditFacts(os::DateTime now);
  void clearAuditFacts();

  // The record of a key; null when the log never named it.
  const AuditFileRecord* find(const std::string& key) const;
  const std::unordered_map<std::string, AuditFileRecord>& records() const { return records_; }
  const std::vector<OpenHandle>& openHandles() const { return openHandles_; }

 private:
  // The object name `path` made the key of the facts in place; false when
  // it lies outside the watched folder.
  bool makeKey(std::string& path) const;
  // A new operation `operation` on the file whose open handle the mapped
  // string at `handleIndex` names, with its time and success; null when no
  // open names it. `index` is the handle's place among the open handles.
  AuditOperation* addHandleOperation(const std::vector<std::string>& strings, int32_t handleIndex,
                                     os::DateTime time, const securitylog::SecurityRecord& record,
                                     const AuditText& operation, int& index);
  // accessMaskText, once per distinct text of codes.
  const std::string& accessWords(const std::string& codes);
  // `text` as the shared text, through the one-text cache `last`: records
  // come in runs that say the same.
  const AuditText& shared(AuditText& last, std::string_view text);
  // An open's description, made once for each account, program, computer
  // and accesses.
  const AuditText& openDescription(const AuditOperation& op, bool imageMapped,
                                   const std::string& accesses);
  // Forgets the caches of texts, so that texts no operation holds can go.
  void forgetTexts();

  struct DescriptionKey {
    AuditText account, program, computer, accesses;
    bool imageMapped = false;
    bool operator==(const DescriptionKey& o) const;
  };
  struct DescriptionHash {
    size_t operator()(const DescriptionKey& k) const;
  };

  // The records by path in a flat table, probed in one place where the map
  // chases a chain of nodes for each open; the map owns the records.
  class RecordIndex {
   public:
    using Entry = std::pair<const std::string, AuditFileRecord>;
    Entry* find(std::string_view key, size_t hash) const;
    void insert(size_t hash, Entry* entry);
    void clear();

   private:
    // The key's text is reached from here as well, so that a probe reads it
    // and the entry at once, not one after the other.
    struct Slot {
      uint32_t hash = 0;  // the low bits of the key's
      uint32_t keySize = 0;
      const char* key = nullptr;
      Entry* entry = nullptr;
    };
    std::vector<Slot> slots_;  // a power of two long, at most three quarters used
    size_t used_ = 0;
  };
  void reindex();

  AuditKeyRules rules_;
  uint64_t sequence_ = 0;  // of the writes and deletes, never reset
  std::unordered_map<std::string, AuditFileRecord> records_;
  RecordIndex index_;
  std::vector<OpenHandle> openHandles_;
  std::unordered_map<std::string, std::string> accessWords_;
  std::unordered_map<DescriptionKey, AuditText, DescriptionHash> openDescriptions_;
  std::unordered_map<std::string, AuditText> useDescriptions_;  // by access codes
  std::string scratchPath_;  // lower-cased names, kept for their room
  AuditTexts texts_;
  AuditText lastUser_, lastProgram_, lastComputer_, lastAccount_, lastAccesses_;
  std::string lastDomain_, lastAccountUser_;  // what lastAccount_ was made of
  bool timeCached_ = false;
  uint32_t cachedSeconds_ = 0;
  os::DateTime cachedTime_;
};

// The words of the access codes ("%%4416") found in `codes`, in table
// order, trailing commas and blanks removed.
std::string accessMaskText(const std::string& codes);

// A handle id string: decimal, or hexadecimal after "0x"; 0 when neither.
uint32_t parseHandleId(const std::string& text);

// Local time of a record's generation time.
os::DateTime recordLocalTime(uint32_t timeGenerated);

// The key under which an event's path `path` is found: made canonical,
// translated through the path prefix `prefix` when that is set (the part of
// `path` below `root`, the folder the prefix stands for, put after the
// prefix), and lower-cased where the file system ignores case.
std::string translateEventPath(const std::string& path, const std::string& prefix,
                               const std::string& root, bool foldCase);

}  // namespace zt
