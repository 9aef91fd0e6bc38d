#include "ztPostMan/MailFolders.h"

#include "platform/os/files/ConfinedPaths.h"
#include "platform/os/files/FileWriting.h"
#include "platform/os/files/Files.h"
#include "platform/os/system/LastError.h"
#include "ztLib/PathHelpers.h"

namespace zt {

namespace {

// The folder that holds the mail folder: the configuration directory, whose
// owner the service trusts.
std::string trustedRoot(const std::string& mailDir) { return os::folderOfPath(mailDir); }

// A name stands there, also as a link that leads nowhere.
bool nameTaken(const std::string& path) {
  bool isLink = false;
  uint64_t links = 0;
  return os::statName(path, isLink, links);
}

// Names to try before giving up: far more than one folder is ever asked to
// hold under one name.
constexpr int kMaxFreeNameTries = 100000;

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

bool fileUnderFreeName(const std::string& mailDir, const std::string& from,
                       const std::string& target, const std::string& companion,
                       std::string& filedAs) {
  // Queue names are unique only in "Out" while the message is there (and
  // follow the local clock), so a name filed before comes again.
  const std::string extension = getFileExtension(target);
  const std::string title = extension.empty() ? target : removeFileExtension(target);
  const os::MoveOptions once = mailFileMove(mailDir, false);
  for (int n = 1; n <= kMaxFreeNameTries; ++n) {
    const std::string candidate =
        n == 1 ? target
               : title + "-" + std::to_string(n) + (extension.empty() ? "" : "." + extension);
    if (!companion.empty() && nameTaken(changeFileExtension(candidate, companion))) continue;
    if (os::moveFile(from, candidate, once)) {
      filedAs = candidate;
      return true;
    }
    const uint32_t error = os::lastError();
    if (error != os::kErrorAlreadyExists && error != os::kErrorFileExists) return false;
  }
  os::setLastError(os::kErrorAlreadyExists);
  return false;
}

}  // namespace zt
