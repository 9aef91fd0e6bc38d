/*
 * Runs the external archivers as oracles. Each function builds an argument vector for runTool or
 * runCapturingOutput and reports problems through gtest expectations. craftZip writes its entries
 * as a record file in a TempDir and hands that file to an inline Python script, so names reach the
 * archive unaltered.
 */
#include "tests/support/ZipPeers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tests/support/TestSupport.h"

namespace zt::test {

// unzip -Z1 prints one name a line. A failed exit is a nonfatal failure, and whatever lines were
// printed are still returned.
std::vector<std::string> zipEntryNames(const std::string& zip) {
  const ToolResult r = runTool({"unzip", "-Z1", zip});
  EXPECT_EQ(0, r.exitCode) << r.output;
  std::vector<std::string> names;
  std::istringstream in(r.output);
  for (std::string line; std::getline(in, line);) names.push_back(line);
  return names;
}

// Always with a password, empty when none is given: without one, unzip asks
// for it on the terminal and waits there for an answer.
ToolResult unzipTest(const std::string& zip, const std::string& password) {
  return runTool({"unzip", "-t", "-qq", "-P", password, zip});
}

std::string unzipEntry(const std::string& zip, const std::string& entry,
                       const std::string& password) {
  // -p streams the entry's data to standard output, which is collected in out; the exit status is
  // not checked here.
  const std::vector<std::string> argv = {"unzip", "-p", "-P", password, zip, entry};
  std::string out;
  runCapturingOutput(argv, out);
  return out;
}

ToolResult sevenZipTest(const std::string& zip, const std::string& password) {
  return runTool({"7z", "t", "-p" + password, zip});
}

void craftZip(const std::string& zip, const std::vector<CraftedEntry>& entries) {
  // One argument per entry: kind, name, data or link target, mode, each
  // separated by a NUL-free unit separator.
  TempDir dir;
  std::ostringstream spec;
  for (const CraftedEntry& e : entries) {
    // A link's payload is its target, and its data is dropped. The mode prints in decimal, so 0644
    // becomes "420", which int(mode) in the script reads back as the same value.
    spec << (e.linkTarget.empty() ? "f" : "l") << '\x1f' << e.name << '\x1f'
         << (e.linkTarget.empty() ? e.data : e.linkTarget) << '\x1f' << e.mode << '\x1e';
  }
  writeFile(dir.path() / "spec", spec.str());
  std::filesystem::create_directories(std::filesystem::path(zip).parent_path());
  // The Unix file-type bits go above the mode in the upper 16 bits of external_attr. Every link
  // gets 0o120777 whatever its mode, and folders also get 0x10, the DOS directory flag.
  static const char kScript[] = R"(
import sys, zipfile
spec = open(sys.argv[2], 'rb').read().decode('utf-8')
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:
    for record in spec.split('\x1e'):
        if not record:
            continue
        kind, name, data, mode = record.split('\x1f')
        info = zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6))
        info.create_system = 3
        if kind == 'l':
            info.external_attr = (0o120777 << 16)
        elif name.endswith('/'):
            info.external_attr = ((0o40000 | int(mode)) << 16) | 0x10
        else:
            info.external_attr = ((0o100000 | int(mode)) << 16)
        z.writestr(info, data.encode('utf-8'))
)";
  // ASSERT_EQ returns only from craftZip, so a caller goes on after a failure unless it checks for
  // a fatal failure itself.
  const ToolResult r = runTool({"python3", "-c", kScript, zip, (dir.path() / "spec").string()});
  ASSERT_EQ(0, r.exitCode) << r.output;
}

}  // namespace zt::test
