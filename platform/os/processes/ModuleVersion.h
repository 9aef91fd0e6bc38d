#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/Export.h"

namespace zt::os {

// The version block every module and program carries in its ".zt_version"
// section: "ZTVERSION1\0" followed by "Key=Value\0" entries (CompanyName,
// FileDescription, FileVersion, InternalName, OriginalFileName, ProductName,
// ProductVersion). Read from the file without loading it, so any file can be
// inspected, also a module built for another program.
using ModuleVersionEntries = std::vector<std::pair<std::string, std::string>>;

// The entries in file order. False (entries empty) when the file cannot be
// read, is not an ELF file, is truncated, has no such section, or the section
// is not a well-formed block.
ZT_PLATFORM_API bool readModuleVersionBlock(const std::string& path, ModuleVersionEntries& entries);

// The value of `key` in `entries` (keys compare exactly), "" when absent.
ZT_PLATFORM_API std::string moduleVersionValue(const ModuleVersionEntries& entries,
                                               const std::string& key);

}  // namespace zt::os
