#pragma once

#include <string>

#include "plugins/PluginInstanceBase.h"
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
  // The folder the entries of `zipPath` go below, resolved once per zip.
  std::string targetFolder(const std::string& monitoredDir, const std::string& zipPath);

  UnzipSettings settings_;
};

}  // namespace zt
