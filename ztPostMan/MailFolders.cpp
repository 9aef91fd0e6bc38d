#include "ztPostMan/MailFolders.h"

#include "platform/os/ConfinedPaths.h"
#include "platform/os/FileWriting.h"
#include "platform/os/LastError.h"

namespace zt {

namespace {

// The folder that holds the mail folder: the configuration directory, whose
// owner the service trusts.
std::string trustedRoot(const std::string& mailDir) { return os::folderOfPath(mailDir); }

}  // namespace

bool removeMailFile(const std::string& mailDir, const std::string& path) {
  const std::string root = trustedRoot(mailDir);
  const std::string prefix = root == "/" ? root : root + "/";
  if (path.compare(0, prefix.size(), prefix) != 0) {
    os::setLastError(os::kErrorAccessDenied);
    return false;
  }
  return os::removeFileBelow(root, path.substr(prefix.size()));
}

os::MoveOptions mailFileMove(const std::string& mailDir, bool replaceExisting) {
  os::MoveOptions options;
  options.replaceExisting = replaceExisting;
  options.syncToDisk = true;
  options.sourceRoot = trustedRoot(mailDir);
  options.targetRoot = options.sourceRoot;
  return options;
}

}  // namespace zt
