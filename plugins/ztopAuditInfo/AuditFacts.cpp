#include "plugins/ztopAuditInfo/AuditFacts.h"

#include <cstdlib>

#include "platform/la/Localisation.h"
#include "platform/securitylog/SecurityLog.h"
#include "ztLib/Text.h"

namespace zt {

namespace {

bool mapped(int32_t index) { return index >= 0 && index <= kLastMappedString; }

bool isSuccess(const securitylog::SecurityRecord& record) {
  return record.eventType == securitylog::kAuditSuccess;
}

}  // namespace

uint32_t parseHandleId(const std::string& text) {
  // Newer logs write handle ids in hexadecimal; decimal ones read as before.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    return static_cast<uint32_t>(std::strtoull(text.c_str() + 2, nullptr, 16));
  }
  return static_cast<uint32_t>(std::strtoull(text.c_str(), nullptr, 10));
}

os::DateTime recordLocalTime(uint32_t timeGenerated) {
  return os::dateTimeFromTimestamp(os::Timestamp{static_cast<int64_t>(timeGenerated), 0});
}

std::string accessMaskText(const std::string& codes) {
  static const struct {
    const char* code;
    const char* word;
  } kWords[] = {
      {"%%1537", "Delete,"},
      {"%%1538", "Read_Control,"},
      {"%%1541", "Synchronize,"},
      {"%%4416", "ReadData (or List Directory),"},
      {"%%4417", "WriteData (or New File in directory),"},
      {"%%4418", "AppendData (or New Subdirectory),"},
      {"%%4419", "Read Extended Attributes,"},
      {"%%4420", "Write Extended Attributes,"},
      {"%%4423", "Read Attributes,"},
      {"%%4424", "Write Attributes,"},
  };
  std::string text;
  for (const auto& w : kWords) {
    if (codes.find(w.code) != std::string::npos) {
      text += LaGetStr(w.word);
      text += ' ';
    }
  }
  while (!text.empty() && (text.back() == ',' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string translateEventPath(const std::string& path, const std::string& prefix,
                               const std::string& root) {
  // The part below the watched folder goes after the prefix; a path outside
  // it is looked up as it stands.
  if (!prefix.empty() && !root.empty() && path.compare(0, root.size(), root) == 0) {
    return toLowerAscii(prefix + path.substr(root.size()));
  }
  return toLowerAscii(path);
}

void AuditFacts::processSecurityRecord(const EventLogMapping& mapping,
                                       const securitylog::SecurityRecord& record,
                                       const std::string& prefix, const std::string& user) {
  // mappedString reads a string the record lacks as "?", as if the list
  // were padded to 31.
  const std::vector<std::string>& strings = record.strings;
  if (mappedString(strings, mapping.security) != "Security") return;
  // Records come in time order: one conversion per second of the log.
  if (!timeCached_ || record.timeGenerated != cachedSeconds_) {
    timeCached_ = true;
    cachedSeconds_ = record.timeGenerated;
    cachedTime_ = recordLocalTime(record.timeGenerated);
  }
  const os::DateTime time = cachedTime_;
  if (record.eventId == mapping.openId()) {
    recordObjectOpen(mapping, strings, time, record, prefix, user);
  } else if (record.eventId == mapping.closeId()) {
    recordHandleClose(mapping, strings, time, record, user);
  } else if (record.eventId == mapping.deleteId()) {
    recordObjectDelete(mapping, strings, time, record);
  } else if (record.eventId == mapping.useId()) {
    recordPermissionUse(mapping, strings, time, record);
  }
}

void AuditFacts::recordObjectOpen(const EventLogMapping& mapping,
                                  const std::vector<std::string>& strings, os::DateTime time,
                                  const securitylog::SecurityRecord& record,
                                  const std::string& prefix, const std::string& user) {
  const std::string& objectType = mappedString(strings, mapping.objectType);
  if (objectType != "File" && objectType != "Folder") return;
  std::string path = toLowerAscii(mappedString(strings, mapping.fileName));
  if (path.compare(0, prefix.size(), prefix) != 0) return;

  const bool success = isSuccess(record);
  const uint32_t handle = parseHandleId(mappedString(strings, mapping.openHandle));
  if (success) openHandles_.push_back({handle, path});
  auto [it, inserted] = records_.try_emplace(std::move(path));
  AuditFileRecord& file = it->second;
  if (inserted) file.firstSeen = time;
  file.lastSeen = time;

  AuditOperation& op = file.operations.emplace_back();
  op.time = time;
  op.user = user;
  op.isOpen = true;
  op.operation = "Open " + objectType;
  op.program = mappedString(strings, mapping.image);
  op.handle = handle;
  op.success = success;
  op.computer = record.computer;
  const bool noClient = mappedString(strings, mapping.remoteUser) == "-";
  op.account = mappedString(strings, noClient ? mapping.localDomain : mapping.remoteDomain) +
               "\\\\" + mappedString(strings, noClient ? mapping.localUser : mapping.remoteUser);
  op.description = op.account;
  if (mapped(mapping.image)) op.description += ". Program " + op.program;
  if (!op.computer.empty()) op.description += ". Computer " + op.computer;
  op.description +=
      ".\n   Permissions requested " + accessWords(mappedString(strings, mapping.openPrivileges));
}

AuditOperation* AuditFacts::addHandleOperation(const std::vector<std::string>& strings,
                                               int32_t handleIndex, os::DateTime time,
                                               const securitylog::SecurityRecord& record,
                                               const char* operation, int& index) {
  const uint32_t handle = parseHandleId(mappedString(strings, handleIndex));
  AuditFileRecord* file = findFactsByHandle(handle, scratchPath_, index);
  if (!file) return nullptr;
  file->lastSeen = time;
  AuditOperation& op = file->operations.emplace_back();
  op.time = time;
  op.operation = operation;
  op.handle = handle;
  op.success = isSuccess(record);
  return &op;
}

void AuditFacts::recordHandleClose(const EventLogMapping& mapping,
                                   const std::vector<std::string>& strings, os::DateTime time,
                                   const securitylog::SecurityRecord& record,
                                   const std::string& user) {
  int index = -1;
  AuditOperation* op =
      addHandleOperation(strings, mapping.closeHandle, time, record, "Close", index);
  if (!op) return;
  op->user = user;
  op->isClose = true;
  if (op->success) openHandles_.erase(openHandles_.begin() + index);
}

void AuditFacts::recordObjectDelete(const EventLogMapping& mapping,
                                    const std::vector<std::string>& strings, os::DateTime time,
                                    const securitylog::SecurityRecord& record) {
  int index = -1;
  addHandleOperation(strings, mapping.deleteHandle, time, record, "Delete", index);
}

void AuditFacts::recordPermissionUse(const EventLogMapping& mapping,
                                     const std::vector<std::string>& strings, os::DateTime time,
                                     const securitylog::SecurityRecord& record) {
  int index = -1;
  AuditOperation* op = addHandleOperation(strings, mapping.useHandle, time, record,
                                          "Used a granted permission.", index);
  if (!op) return;
  op->description = "Permission used " + accessWords(mappedString(strings, mapping.usePrivileges));
}

const std::string& AuditFacts::accessWords(const std::string& codes) {
  auto found = accessWords_.find(codes);
  if (found == accessWords_.end()) found = accessWords_.emplace(codes, accessMaskText(codes)).first;
  return found->second;
}

AuditFileRecord* AuditFacts::findFactsByHandle(uint32_t handle, std::string& path, int& index) {
  for (size_t i = openHandles_.size(); i-- > 0;) {
    if (openHandles_[i].handle != handle) continue;
    index = static_cast<int>(i);
    path = openHandles_[i].path;
    auto it = records_.find(path);
    return it == records_.end() ? nullptr : &it->second;
  }
  index = -1;
  path.clear();
  return nullptr;
}

void AuditFacts::pruneAuditFacts(os::DateTime now) {
  const os::DateTime dayAgo = os::addDays(now, -1.0);
  const os::DateTime halfDayAgo = os::addDays(now, -0.5);
  // Drops operations 1.. so that the first and the newest stay, `keep` in all.
  auto keepFirstAndNewest = [](std::vector<AuditOperation>& ops, size_t keep) {
    if (ops.size() > keep) ops.erase(ops.begin() + 1, ops.begin() + (ops.size() - keep + 1));
  };
  for (auto it = records_.begin(); it != records_.end();) {
    AuditFileRecord& file = it->second;
    std::vector<AuditOperation>& ops = file.operations;
    if (file.firstSeen > dayAgo) {
      if (ops.size() > 25) keepFirstAndNewest(ops, 20);
    } else if (file.lastSeen < halfDayAgo) {
      it = records_.erase(it);
      continue;
    } else if (ops.size() >= 10) {
      size_t newestOpen = ops.size();
      for (size_t i = ops.size(); i-- > 0;) {
        if (ops[i].isOpen) {
          newestOpen = i;
          break;
        }
      }
      if (newestOpen == ops.size()) {
        if (ops.size() > 20) {
          ops.erase(ops.begin(), ops.begin() + (ops.size() - 20));
          file.firstSeen = ops.front().time;
        }
      } else if (newestOpen > 0) {
        ops.erase(ops.begin(), ops.begin() + newestOpen);
        file.firstSeen = ops.front().time;
      } else if (ops.size() > 20) {
        keepFirstAndNewest(ops, 20);
      }
    }
    ops.shrink_to_fit();
    ++it;
  }
  // Handles of files no longer kept would otherwise stay for good, as the
  // trail's closes can be missing.
  std::erase_if(openHandles_, [this](const OpenHandle& h) { return !records_.count(h.path); });
}

void AuditFacts::clearAuditFacts() {
  records_.clear();
  openHandles_.clear();
}

const AuditFileRecord* AuditFacts::find(const std::string& key) const {
  auto it = records_.find(key);
  return it == records_.end() ? nullptr : &it->second;
}

}  // namespace zt
