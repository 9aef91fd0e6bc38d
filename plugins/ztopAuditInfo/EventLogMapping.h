#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zt {

// Which insertion string of a security-log record holds which fact, and the
// ids of the four record kinds, as one ".mapping" file gives them. Held per
// instance (and by the path-prefix assistant on its own): two tasks with
// different files must not read each other's indexes. Plain value.
struct EventLogMapping {
  int32_t security = 0;
  int32_t addOpen = 0;
  int32_t addClose = 0;
  int32_t addDelete = 0;
  int32_t addUse = 0;
  int32_t objectType = -1;
  int32_t fileName = -1;
  int32_t openHandle = -1;
  int32_t image = -1;
  int32_t localDomain = -1;
  int32_t remoteDomain = -1;
  int32_t localUser = -1;
  int32_t remoteUser = -1;
  int32_t openPrivileges = -1;
  int32_t closeHandle = -1;
  int32_t deleteHandle = -1;
  int32_t useHandle = -1;
  int32_t usePrivileges = -1;

  uint32_t openId() const { return 560u + static_cast<uint32_t>(addOpen); }
  uint32_t closeId() const { return 562u + static_cast<uint32_t>(addClose); }
  uint32_t deleteId() const { return 564u + static_cast<uint32_t>(addDelete); }
  uint32_t useId() const { return 567u + static_cast<uint32_t>(addUse); }

  // False when an index other than `image` lies outside 0-30.
  bool complete() const;
};

// Highest index a mapping may name; a record's strings are padded to it.
constexpr int32_t kLastMappedString = 30;

// The keys of `path` over the defaults; a missing file gives the defaults.
EventLogMapping readEventLogMapping(const std::string& path);

// The file of mapping `opersys` in the plug-ins directory.
std::string eventLogMappingPath(const std::string& opersys);

// The string at `index`, "?" when the index is outside 0-30 or the record
// has no such string.
const std::string& mappedString(const std::vector<std::string>& strings, int32_t index);

}  // namespace zt
