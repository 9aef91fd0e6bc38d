/*
 * Loads, per operating system, which insertion string of an audit record carries which fact, and
 * reads strings out of a record by those indexes. readEventLogMapping fills every field from a
 * profile file, keeping the struct's defaults for keys that are absent. complete() checks that the
 * indexes are usable. mappedString returns a shared "?" instead of indexing the vector when an
 * index is unset or out of range.
 */
#include "plugins/ztopAuditInfo/EventLogMapping.h"

#include "platform/os/files/Profile.h"
#include "ztLib/Directories.h"

namespace zt {

namespace {

// Inclusive at both ends: 30 is accepted, while -1 (the unset default) and 31 are rejected.
bool inRange(int32_t index) { return index >= 0 && index <= kLastMappedString; }

}  // namespace

bool EventLogMapping::complete() const {
  // image is left out of this list: a single -1 among these fields makes the mapping incomplete.
  for (int32_t index :
       {security, objectType, fileName, openHandle, localDomain, remoteDomain, localUser,
        remoteUser, openPrivileges, closeHandle, deleteHandle, useHandle, usePrivileges}) {
    if (!inRange(index)) return false;
  }
  // image may stay unset at -1, but any other value must still fall within 0-30.
  return image == -1 || inRange(image);
}

EventLogMapping readEventLogMapping(const std::string& path) {
  auto get = [&path](const char* section, const char* key, int32_t def) {
    return os::getProfileInt(path, section, key, def);
  };
  EventLogMapping m;
  m.security = get("security", "security", 0);
  // Offsets are added to the base ids by openId() and the related getters: addEventId=100 in [560]
  // gives an open id of 660, and 0 keeps 560.
  m.addOpen = get("560", "addEventId", 0);
  m.addClose = get("562", "addEventId", 0);
  m.addDelete = get("564", "addEventId", 0);
  m.addUse = get("567", "addEventId", 0);
  m.objectType = get("560", "objectType", -1);
  m.fileName = get("560", "fileName", -1);
  m.openHandle = get("560", "handle", -1);
  m.image = get("560", "image", -1);
  m.localDomain = get("560", "localDomain", -1);
  m.remoteDomain = get("560", "remoteDomain", -1);
  m.localUser = get("560", "localUser", -1);
  m.remoteUser = get("560", "remoteUser", -1);
  m.openPrivileges = get("560", "privileges", -1);
  m.closeHandle = get("562", "handle", -1);
  m.deleteHandle = get("564", "handle", -1);
  m.useHandle = get("567", "handle", -1);
  m.usePrivileges = get("567", "privileges", -1);
  return m;
}

std::string eventLogMappingPath(const std::string& opersys) {
  return getPluginsDirectory() + "ztopAuditInfo/" + opersys + ".mapping";
}

const std::string& mappedString(const std::vector<std::string>& strings, int32_t index) {
  // An incomplete mapping (a missing file, an empty opersys) names -1 or an
  // index past the strings: that fact is absent, never a read out of bounds.
  static const std::string kAbsent = "?";
  // The range test runs before the cast, so a negative index never turns into a huge size_t.
  if (!inRange(index) || static_cast<size_t>(index) >= strings.size()) return kAbsent;
  return strings[static_cast<size_t>(index)];
}

}  // namespace zt
