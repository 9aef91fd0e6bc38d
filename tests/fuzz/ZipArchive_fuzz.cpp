// Zip archives as the unzip plug-in reads them (entry names checked against
// the target folder, data read) and as the zip plug-in adds to them.
#include <cstdlib>
#include <string>

#include "platform/zip/ZipArchive.h"
#include "tests/fuzz/FuzzSupport.h"
#include "ztLib/ZipExtraction.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string path = zt::fuzz::writeScratch("in.zip", data, size);
  const std::string root = zt::fuzz::scratchDir() + "out";
  std::string err;
  if (auto archive = zt::zip::Archive::open(path, zt::zip::Archive::Mode::kRead, err)) {
    archive->setReadPassword("secret");
    const int64_t count = archive->entryCount();
    for (int64_t i = 0; i < count && i < 64; ++i) {
      const std::string name = archive->entryName(i);
      (void)archive->isFolder(i);
      (void)archive->isSymbolicLink(i);
      (void)archive->locate(name);
      for (bool keepFolders : {true, false}) {
        std::string target, why;
        if (zt::zipEntryTarget(root, name, keepFolders, target, why) &&
            target.compare(0, root.size() + 1, root + "/") != 0 && target != root) {
          abort();  // a target outside the folder unpacked into
        }
      }
      // Data read, never more than 1 MiB of an entry (no bomb fills memory).
      size_t total = 0;
      (void)archive->readEntry(
          i, [&](const char*, size_t n) { return (total += n) < (1u << 20); }, err);
    }
  }
  // Adding to the archive rewrites it: a copy, so the next input starts anew.
  const std::string copy = zt::fuzz::writeScratch("add.zip", data, size);
  if (auto archive = zt::zip::Archive::open(copy, zt::zip::Archive::Mode::kModify, err)) {
    if (archive->addText("zt-fuzz-added.txt", "added", err)) (void)archive->close(err);
  }
  return 0;
}
