#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/os/files/Files.h"
#include "platform/zip/ZipArchive.h"
#include "plugins/frame/PluginInstanceBase.h"
#include "plugins/ztopAutoUnzip/UnzipSettings.h"

namespace zt {

class CTaskConfig;

// The folder of `zipPath` below the monitored directory ("a/b" for
// /in/a/b/x.zip below /in); "" for a zip directly in it.
std::string zipSubfolder(const std::string& monitoredDir, const std::string& zipPath);

// One loaded unzip plug-in (the instance afterLoad hands out): unpacks each
// new zip into the target folder. Every failure is a note; the events always
// return 0. Owned by the caller until beforeUnload; one thread at a time.
class UnzipInstance : public PluginInstanceBase {
 public:
  explicit UnzipInstance(std::string aboutText);

  int loadConfiguration(const std::string& configPath, const std::string& section,
                        CTaskConfig* task);
  int fileNew(const std::string& monitoredDir, const std::string& zipPath);

 private:
  // The zip an event unpacks: only this file may be deleted afterwards, not
  // one put under its name while it was unpacked.
  struct OpenedZip {
    std::unique_ptr<zip::Archive> archive;
    os::FileInfo info;
    bool infoKnown = false;
  };
  // What the entries of a zip became.
  struct Unpacked {
    std::vector<std::string> files;
    // How often each name is in files: a look-up per entry, not a scan.
    std::unordered_map<std::string, int> counts;
    std::vector<std::string> createdDirs;
    bool allWritten = true;
  };
  // Opens `zipPath` below `sourceRoot` through no link of another owner;
  // false with the reason in `err`.
  bool openZip(const std::string& sourceRoot, const std::string& zipPath, OpenedZip& zip,
               std::string& err);
  // Every entry into `root`, written below `confined`, each with its notes.
  void unpackEntries(zip::Archive& archive, const std::string& folder, const std::string& root,
                     const std::string& confined, Unpacked& out);
  // Notes what writing the entry `name` to `target` replaces, and adds the
  // target to out.files.
  void claimTarget(const std::string& name, const std::string& target, Unpacked& out);
  // The delete-after step: only a zip unpacked whole and unchanged goes.
  void deleteUnpackedZip(const std::string& sourceRoot, const std::string& zipPath,
                         const OpenedZip& zip, bool allWritten);
  // The folder the entries of `zipPath` go below, resolved once per zip.
  std::string targetFolder(const std::string& monitoredDir, const std::string& zipPath);

  UnzipSettings settings_;
};

}  // namespace zt
