/*
 * Turns security-log records into audit facts per path. processSecurityRecord filters each record
 * by the mapping and dispatches opens, closes, deletes and permission uses. An open finds or
 * creates the path's record through the flat RecordIndex over records_, and on success pushes an
 * OpenHandle. Later closes, deletes and uses are matched against these open handles by handle id.
 * Repeated texts are interned through texts_ with one-text caches and description maps, while
 * sequence_ numbers writes and deletes. pruneAuditFacts trims operations and drops stale records
 * with their handles, then rebuilds the index and releases unused texts.
 */
#include "plugins/ztopAuditInfo/AuditFacts.h"

#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "platform/la/Localisation.h"
#include "platform/securitylog/SecurityLog.h"
#include "ztLib/Text.h"

namespace zt {

namespace {

// Indices 0 through kLastMappedString name strings the mapping can supply; negative or larger ones
// do not.
bool mapped(int32_t index) { return index >= 0 && index <= kLastMappedString; }

bool isSuccess(const securitylog::SecurityRecord& record) {
  return record.eventType == securitylog::kAuditSuccess;
}

// The names of operations, one text each for all facts.
const AuditText& operationText(int which) {
  // The order must match the enum below, which indexes this array.
  static const AuditText kTexts[] = {"Open File", "Open Folder", "Close", "Delete",
                                     "Used a granted permission."};
  return kTexts[which];
}
enum { kOpenFile, kOpenFolder, kClose, kDelete, kUsed };

}  // namespace

uint32_t parseHandleId(const std::string& text) {
  // Newer logs write handle ids in hexadecimal; decimal ones read as before.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    // Every record carries one: plain digits are read here, the rest by
    // strtoull as always.
    if (text.size() <= 2 + 16) {
      // At most 16 hex digits fit in a uint64_t, so this sum cannot overflow; the cast keeps the
      // low 32 bits.
      uint64_t value = 0;
      size_t i = 2;
      for (; i < text.size(); ++i) {
        const char c = text[i];
        const int d = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        if (d < 0) break;
        value = value * 16 + static_cast<uint64_t>(d);
      }
      // Only a fully read string returns here. "0x1A4" gives 420, while "0x1G" stops at G and is
      // read again by strtoull, which also stops there and gives 1.
      if (i == text.size()) return static_cast<uint32_t>(value);
    }
    return static_cast<uint32_t>(std::strtoull(text.c_str() + 2, nullptr, 16));
  }
  // Text that strtoull cannot read as decimal gives 0.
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
      // A mode and an owner changed are told apart, as the log tells them.
      {"%%1539", "Write_DAC,"},
      {"%%1540", "Write_Owner,"},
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
    // A code that appears twice in `codes` still gives its word once. Each word is passed through
    // LaGetStr.
    if (codes.find(w.code) != std::string::npos) {
      text += LaGetStr(w.word);
      text += ' ';
    }
  }
  while (!text.empty() && (text.back() == ',' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string translateEventPath(const std::string& path, const std::string& prefix,
                               const std::string& root, bool foldCase) {
  const std::string name = securitylog::canonicalName(path);
  // The part below the watched folder goes after the prefix; a path outside
  // it is looked up as it stands.
  std::string key = name;
  // For example, root "/data" and prefix "//srv/share" turn "/data/a.txt" into
  // "//srv/share/a.txt".
  if (!prefix.empty() && !root.empty() && name.compare(0, root.size(), root) == 0) {
    key = prefix + name.substr(root.size());
  }
  return foldCase ? toLowerAscii(std::move(key)) : key;
}

void AuditFacts::setKeyRules(AuditKeyRules rules) {
  // Lower-casing the rule texts once here lets makeKey compare them directly with lower-cased
  // paths.
  if (rules.foldCase) {
    rules.prefix = toLowerAscii(std::move(rules.prefix));
    rules.realFolder = toLowerAscii(std::move(rules.realFolder));
  }
  rules_ = std::move(rules);
}

namespace {

// `path` is `folder` or lies below it.
bool isBelow(std::string_view path, std::string_view folder) {
  // The boundary test keeps "/w" from matching "/w2", and a folder of "/" contains every absolute
  // path.
  return path.starts_with(folder) &&
         (path.size() == folder.size() || path[folder.size()] == '/' || folder == "/");
}

}  // namespace

bool AuditFacts::makeKey(std::string& path) const {
  if (rules_.foldCase) path = toLowerAscii(std::move(path));
  // The prefix as a folder: "/w" takes no name of "/w2" (a prefix that ends
  // in "/" is one already).
  const std::string& prefix = rules_.prefix;
  // With no prefix every name is kept, and names already under the prefix are kept as they stand.
  if (prefix.empty() || isBelow(path, prefix) ||
      (prefix.back() == '/' && path.compare(0, prefix.size(), prefix) == 0)) {
    return true;
  }
  // The watched folder by its real path, or a folder reached through a link
  // to it: the key is the name the events of the folder give.
  const std::string& real = rules_.realFolder.empty() ? rules_.prefix : rules_.realFolder;
  if (real.empty()) return false;
  std::string_view rest;
  std::string resolved;
  // A name below the real folder keeps its remainder: with realFolder "/mnt/x" and prefix "/w",
  // "/mnt/x/a" becomes "/w/a".
  if (!rules_.realFolder.empty() && isBelow(path, real)) {
    rest = std::string_view(path).substr(real.size());
  } else if (rules_.realFolderOf) {
    // Only the folder part is resolved, and the file name is appended back. "/l/a", with "/l"
    // resolving to "/mnt/x/sub", becomes "/w/sub/a". A name without a slash, or one directly under
    // "/", is refused.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return false;
    resolved = rules_.realFolderOf(std::string_view(path).substr(0, slash));
    if (rules_.foldCase) resolved = toLowerAscii(std::move(resolved));
    if (resolved.empty() || !isBelow(resolved, real)) return false;
    resolved = resolved.substr(real.size()) + path.substr(slash);
    rest = resolved;
  } else {
    return false;
  }
  path = rules_.prefix + std::string(rest);
  return true;
}

void AuditFacts::processSecurityRecord(const EventLogMapping& mapping,
                                       const securitylog::SecurityRecord& record,
                                       const std::string& user) {
  // mappedString reads a string the record lacks as "?", as if the list
  // were padded to 31.
  const std::vector<std::string>& strings = record.strings;
  // Records whose mapped log name is not "Security" are ignored, including records too short to
  // carry it.
  if (mappedString(strings, mapping.security) != "Security") return;
  // Records come in time order: one conversion per second of the log.
  if (!timeCached_ || record.timeGenerated != cachedSeconds_) {
    timeCached_ = true;
    cachedSeconds_ = record.timeGenerated;
    cachedTime_ = recordLocalTime(record.timeGenerated);
  }
  const os::DateTime time = cachedTime_;
  // Ids that match none of the four are dropped. If the mapping gave two kinds the same id, the
  // earlier branch would win.
  if (record.eventId == mapping.openId()) {
    recordObjectOpen(mapping, strings, time, record, user);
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
                                  const std::string& user) {
  const std::string& objectType = mappedString(strings, mapping.objectType);
  const bool isFile = objectType == "File";
  // Object types other than File and Folder return before any state changes.
  if (!isFile && objectType != "Folder") return;
  // The key is made in a buffer kept for its room: most names are known.
  std::string& path = scratchPath_;
  path = mappedString(strings, mapping.fileName);
  // Names outside the watched folder are dropped; otherwise makeKey has already rewritten `path`
  // into the key.
  if (!makeKey(path)) return;

  const bool success = isSuccess(record);
  const uint32_t handle = parseHandleId(mappedString(strings, mapping.openHandle));
  // One hash serves both the probe and a later insert, so the key is hashed once.
  const size_t hash = std::hash<std::string_view>()(path);
  RecordIndex::Entry* entry = index_.find(path, hash);
  const bool inserted = !entry;
  if (inserted) {
    // The map node's address is registered in the index. unordered_map nodes keep their address
    // across rehashes, which lets both the index and OpenHandle point into them.
    entry = &*records_.emplace(path, AuditFileRecord()).first;
    index_.insert(hash, entry);
  }
  AuditFileRecord& file = entry->second;
  // Only successful opens become open handles. The string_view refers to the map's key, which
  // lives as long as the record does.
  if (success) openHandles_.push_back({handle, entry->first, &file});
  if (inserted) file.firstSeen = time;
  file.lastSeen = time;
  const std::string& accesses = mappedString(strings, mapping.openPrivileges);
  // %%4417 and %%4418 are the WriteData and AppendData codes of accessMaskText's table. A
  // successful open asking for either counts as a write and takes the next sequence number.
  if (success && (accesses.find("%%4417") != std::string::npos ||
                  accesses.find("%%4418") != std::string::npos)) {
    file.lastWrite = ++sequence_;
  }

  AuditOperation& op = file.operations.emplace_back();
  op.time = time;
  op.user = shared(lastUser_, user);
  op.isOpen = true;
  op.operation = operationText(isFile ? kOpenFile : kOpenFolder);
  op.program = shared(lastProgram_, mappedString(strings, mapping.image));
  op.handle = handle;
  op.success = success;
  op.computer = shared(lastComputer_, record.computer);
  const bool noClient = mappedString(strings, mapping.remoteUser) == "-";
  const std::string& domain =
      mappedString(strings, noClient ? mapping.localDomain : mapping.remoteDomain);
  const std::string& accountUser =
      mappedString(strings, noClient ? mapping.localUser : mapping.remoteUser);
  // The remote fields are used unless the remote user is "-". The account text is rebuilt only
  // when the domain or user differs from the last one, with domain and user joined by two
  // backslash characters.
  if (lastAccount_.empty() || domain != lastDomain_ || accountUser != lastAccountUser_) {
    lastDomain_ = domain;
    lastAccountUser_ = accountUser;
    lastAccount_ = texts_.intern(domain + "\\\\" + accountUser);
  }
  op.account = lastAccount_;
  op.description = openDescription(op, mapped(mapping.image), accesses);
}

const AuditText& AuditFacts::shared(AuditText& last, std::string_view text) {
  // A run of records with the same text interns it once.
  if (!(last == text)) last = texts_.intern(text);
  return last;
}

bool AuditFacts::DescriptionKey::operator==(const DescriptionKey& o) const {
  // Texts are compared by id() rather than by content, so keys match only when they hold the same
  // interned objects.
  return account.id() == o.account.id() && program.id() == o.program.id() &&
         computer.id() == o.computer.id() && accesses.id() == o.accesses.id() &&
         imageMapped == o.imageMapped;
}

size_t AuditFacts::DescriptionHash::operator()(const DescriptionKey& k) const {
  size_t h = std::hash<const void*>()(k.account.id());
  for (const void* p : {k.program.id(), k.computer.id(), k.accesses.id()}) {
    // The ids are mixed with a multiply-xor step. The final step doubles the hash and puts
    // imageMapped in the low bit.
    h = h * 1000003u ^ std::hash<const void*>()(p);
  }
  return h * 2 + (k.imageMapped ? 1 : 0);
}

const AuditText& AuditFacts::openDescription(const AuditOperation& op, bool imageMapped,
                                             const std::string& accesses) {
  DescriptionKey key{op.account, op.program, op.computer, shared(lastAccesses_, accesses),
                     imageMapped};
  auto found = openDescriptions_.find(key);
  if (found != openDescriptions_.end()) return found->second;
  std::string text = op.account.str();
  // Without a mapped image, the program is left out of the description.
  if (imageMapped) text += ". Program " + op.program.str();
  if (!op.computer.empty()) text += ". Computer " + op.computer.str();
  text += ".\n   Permissions requested " + accessWords(accesses);
  return openDescriptions_.emplace(std::move(key), texts_.intern(text)).first->second;
}

AuditOperation* AuditFacts::addHandleOperation(const std::vector<std::string>& strings,
                                               int32_t handleIndex, os::DateTime time,
                                               const securitylog::SecurityRecord& record,
                                               const AuditText& operation, int& index) {
  const uint32_t handle = parseHandleId(mappedString(strings, handleIndex));
  index = -1;
  // The search runs from the newest handle back, so a reused handle id matches its latest open.
  for (size_t i = openHandles_.size(); i-- > 0;) {
    if (openHandles_[i].handle == handle) {
      index = static_cast<int>(i);
      break;
    }
  }
  // A close, delete or use with no matching open handle is ignored entirely.
  if (index < 0) return nullptr;
  AuditFileRecord* file = openHandles_[static_cast<size_t>(index)].record;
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
      addHandleOperation(strings, mapping.closeHandle, time, record, operationText(kClose), index);
  if (!op) return;
  op->user = shared(lastUser_, user);
  op->isClose = true;
  // Only a successful close removes the handle; a failed close is still recorded against the file.
  // `index` is still valid because nothing has changed openHandles_ since the search.
  if (op->success) openHandles_.erase(openHandles_.begin() + index);
}

void AuditFacts::recordObjectDelete(const EventLogMapping& mapping,
                                    const std::vector<std::string>& strings, os::DateTime time,
                                    const securitylog::SecurityRecord& record) {
  int index = -1;
  AuditOperation* op = addHandleOperation(strings, mapping.deleteHandle, time, record,
                                          operationText(kDelete), index);
  // A successful delete marks the file but keeps its handle; only a close removes it.
  if (op && op->success) openHandles_[static_cast<size_t>(index)].record->lastDelete = ++sequence_;
}

void AuditFacts::recordPermissionUse(const EventLogMapping& mapping,
                                     const std::vector<std::string>& strings, os::DateTime time,
                                     const securitylog::SecurityRecord& record) {
  int index = -1;
  AuditOperation* op =
      addHandleOperation(strings, mapping.useHandle, time, record, operationText(kUsed), index);
  if (!op) return;
  // A successful permission use counts as a write, just like a writing open.
  if (op->success) openHandles_[static_cast<size_t>(index)].record->lastWrite = ++sequence_;
  const std::string& codes = mappedString(strings, mapping.usePrivileges);
  auto found = useDescriptions_.find(codes);
  if (found == useDescriptions_.end()) {
    found = useDescriptions_.emplace(codes, texts_.intern("Permission used " + accessWords(codes)))
                .first;
  }
  op->description = found->second;
}

const std::string& AuditFacts::accessWords(const std::string& codes) {
  auto found = accessWords_.find(codes);
  if (found == accessWords_.end()) found = accessWords_.emplace(codes, accessMaskText(codes)).first;
  return found->second;
}

AuditFileRecord* AuditFacts::findFactsByHandle(uint32_t handle, std::string& path, int& index) {
  // The search runs newest first, as in addHandleOperation, so both pick the same entry for a
  // reused id.
  for (size_t i = openHandles_.size(); i-- > 0;) {
    if (openHandles_[i].handle != handle) continue;
    index = static_cast<int>(i);
    path = openHandles_[i].path;
    return openHandles_[i].record;
  }
  index = -1;
  path.clear();
  return nullptr;
}

void AuditFacts::pruneAuditFacts(os::DateTime now) {
  // Records first seen within the last day are only trimmed. Older ones not seen for half a day
  // are dropped, and the rest are trimmed harder.
  const os::DateTime dayAgo = os::addDays(now, -1.0);
  const os::DateTime halfDayAgo = os::addDays(now, -0.5);
  // Drops operations 1.. so that the first and the newest stay, `keep` in all.
  auto keepFirstAndNewest = [](std::vector<AuditOperation>& ops, size_t keep) {
    // For example, 30 operations with keep 20 erase indices 1 to 10, leaving the first and the
    // newest 19.
    if (ops.size() > keep) ops.erase(ops.begin() + 1, ops.begin() + (ops.size() - keep + 1));
  };
  // The records to drop go once the handles that name them are gone.
  std::vector<decltype(records_)::iterator> dropped;
  for (auto it = records_.begin(); it != records_.end(); ++it) {
    AuditFileRecord& file = it->second;
    std::vector<AuditOperation>& ops = file.operations;
    if (file.firstSeen > dayAgo) {
      // A young record is trimmed only past 25 operations, back to 20, so it is not trimmed on
      // every pass.
      if (ops.size() > 25) keepFirstAndNewest(ops, 20);
    } else if (file.lastSeen < halfDayAgo) {
      // Erasing waits until after this loop, which is still walking records_.
      dropped.push_back(it);
      continue;
    } else if (ops.size() >= 10) {
      // An older record with ten or more operations keeps its newest open and what followed it.
      size_t newestOpen = ops.size();
      for (size_t i = ops.size(); i-- > 0;) {
        if (ops[i].isOpen) {
          newestOpen = i;
          break;
        }
      }
      // With no open at all, the newest 20 are kept and firstSeen moves to the oldest of them.
      if (newestOpen == ops.size()) {
        if (ops.size() > 20) {
          ops.erase(ops.begin(), ops.begin() + (ops.size() - 20));
          file.firstSeen = ops.front().time;
        }
      } else if (newestOpen > 0) {
        // For example, with opens at 0 and 7 among 12 operations, indices 0 to 6 go and 5 remain,
        // starting at the open.
        ops.erase(ops.begin(), ops.begin() + newestOpen);
        file.firstSeen = ops.front().time;
      } else if (ops.size() > 20) {
        // The only open is the first operation, so the first and the newest are kept.
        keepFirstAndNewest(ops, 20);
      }
    }
    ops.shrink_to_fit();
  }
  // Handles of files no longer kept would otherwise stay for good, as the
  // trail's closes can be missing.
  if (!dropped.empty()) {
    std::unordered_set<const AuditFileRecord*> gone;
    for (auto it : dropped) gone.insert(&it->second);
    std::erase_if(openHandles_, [&gone](const OpenHandle& h) { return gone.count(h.record) > 0; });
    // Erasing through the saved iterators is valid, because erasing one unordered_map element
    // leaves iterators to the others valid.
    for (auto it : dropped) records_.erase(it);
  }
  // RecordIndex has no erase, so it is rebuilt after every prune to drop slots pointing at erased
  // records.
  reindex();
  // Clearing the caches lets texts held only by pruned operations be dropped.
  forgetTexts();
}

void AuditFacts::clearAuditFacts() {
  records_.clear();
  index_.clear();
  openHandles_.clear();
  forgetTexts();
}

void AuditFacts::reindex() {
  index_.clear();
  for (auto& entry : records_) index_.insert(std::hash<std::string_view>()(entry.first), &entry);
}

AuditFacts::RecordIndex::Entry* AuditFacts::RecordIndex::find(std::string_view key,
                                                              size_t hash) const {
  // The mask below relies on the number of slots being a power of two.
  if (slots_.empty()) return nullptr;
  const size_t mask = slots_.size() - 1;
  // Linear probing stops at an empty slot. The load limit in insert guarantees one exists, so the
  // loop ends.
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (!slot.entry) return nullptr;
    // The stored 32 hash bits and the length reject most slots before any bytes are compared.
    if (slot.hash == static_cast<uint32_t>(hash) && slot.keySize == key.size() &&
        std::memcmp(slot.key, key.data(), key.size()) == 0) {
      return slot.entry;
    }
  }
}

void AuditFacts::RecordIndex::insert(size_t hash, Entry* entry) {
  // The table grows when the next entry would pass three quarters full. 64 slots hold 48 entries,
  // and the 49th insert doubles the table to 128 and reinserts.
  if ((used_ + 1) * 4 > slots_.size() * 3) {
    std::vector<Slot> old(std::max<size_t>(64, slots_.size() * 2));
    old.swap(slots_);
    used_ = 0;
    for (const Slot& slot : old) {
      // Reinserting with the truncated 32-bit hash lands in the same place, because any mask up to
      // 2^32 slots uses only those bits.
      if (slot.entry) insert(slot.hash, slot.entry);
    }
  }
  const size_t mask = slots_.size() - 1;
  size_t i = hash & mask;
  while (slots_[i].entry) i = (i + 1) & mask;
  // The slot points at the key text owned by the map node, which stays put until the record is
  // erased and reindex runs.
  slots_[i] = {static_cast<uint32_t>(hash), static_cast<uint32_t>(entry->first.size()),
               entry->first.data(), entry};
  ++used_;
}

void AuditFacts::RecordIndex::clear() {
  slots_.clear();
  used_ = 0;
}

void AuditFacts::forgetTexts() {
  openDescriptions_.clear();
  useDescriptions_.clear();
  // The one-text caches also hold texts, so they are reset before dropUnused.
  lastUser_ = lastProgram_ = lastComputer_ = lastAccount_ = lastAccesses_ = AuditText();
  texts_.dropUnused();
}

const AuditFileRecord* AuditFacts::find(const std::string& key) const {
  auto it = records_.find(key);
  return it == records_.end() ? nullptr : &it->second;
}

}  // namespace zt
