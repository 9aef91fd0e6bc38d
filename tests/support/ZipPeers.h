#pragma once

#include <string>
#include <vector>

#include "tests/support/PipedChild.h"

namespace zt::test {

// The archivers the zip tests take as oracles: Info-ZIP zip and unzip, 7z and
// Python's zipfile, found on PATH.

// The entry names of an archive in archive order (unzip -Z1); fails the test
// when unzip cannot read it.
std::vector<std::string> zipEntryNames(const std::string& zip);
// unzip -t with the password, an empty one when none is given (it never asks).
ToolResult unzipTest(const std::string& zip, const std::string& password = "");
// The data of one entry (unzip -p, the password as for unzipTest).
std::string unzipEntry(const std::string& zip, const std::string& entry,
                       const std::string& password = "");
// 7z t with the password (an empty one for none).
ToolResult sevenZipTest(const std::string& zip, const std::string& password);

// An entry to craft with Python's zipfile: a file with its data, a folder when
// the name ends in "/", or a symbolic link (Unix mode bits) to `linkTarget`.
struct CraftedEntry {
  std::string name;
  std::string data;
  std::string linkTarget;
  unsigned mode = 0644;
};
// Writes the archive with exactly these names (no clean-up of "..", "/" or
// "\"), stored uncompressed; fails the test when Python fails.
void craftZip(const std::string& zip, const std::vector<CraftedEntry>& entries);

}  // namespace zt::test
