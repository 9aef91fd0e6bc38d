#include "plugins/ztopAutoRename/RenameInstance.h"

#include <chrono>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include "platform/la/Localisation.h"
#include "platform/os/files/FileOperations.h"
#include "platform/os/system/LastError.h"
#include "plugins/frame/EventNames.h"
#include "plugins/frame/PluginHelpers.h"
#include "ztLib/FileState.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/SystemError.h"
#include "ztLib/TaskConfig.h"
#include "ztLib/Text.h"
#include "ztLib/support/extdep.h"

namespace zt {

RenameInstance::RenameInstance(std::string aboutText) : PluginInstanceBase(std::move(aboutText)) {}

int RenameInstance::loadConfiguration(const std::string& configPath, const std::string& section,
                                      CTaskConfig* task) {
  beginLoad(configPath, section, task);
  settings_ = readRenameSettings(SettingsSection(configPath, section));
  // What a move across file systems, killed, left half written below the
  // template's fixed folder; a live writer's copy stays.
  removeStaleTemporariesBelow(settings_.targetTemplate);
  return kPluginDone;
}

int RenameInstance::fileChanged(const std::string&, const std::string& path) {
  if (!task()) {
    fail("No task settings loaded\n");
    return kPluginFailed;
  }
  // The task's own folder, not the caller's: under the multi-plug-in runner
  // both are the same, and the template's {relativedir} must be.
  const std::string monitoredDir = task()->directoryToMonitor();
  const std::string name = getFileName(path);
  std::string current = name;
  for (const RenamePair& pair : settings_.pairs) {
    std::vector<int> counts;
    current = applyRenamePairs(current, {pair}, &counts);
    noteEvent(kAnnotationDetail,
              formatText(LaGetStr("%s -> %s (%i changes), Filename changed from %s to %s"),
                         pair.oldText.c_str(), pair.newText.c_str(), counts[0], name.c_str(),
                         current.c_str()));
  }
  noteEvent(kAnnotationInfo,
            formatText(LaGetStr("Filename changed from %s to %s"), name.c_str(), current.c_str()));
  // What the pairs left of the name must still name a file: an empty name
  // would have the template take the folder's name, "." and ".." a folder.
  if (current.empty() || current == "." || current == "..") {
    const std::string text = formatText(
        LaGetStr("The replacements leave \"%s\" of %s, which is no file name; file not moved"),
        current.c_str(), name.c_str());
    setError(text);
    noteEvent(kAnnotationWarning, text);
    return kPluginFailed;
  }

  const std::string renamed = removeTrailingBackslash(getFileDirectory(path)) + "/" + current;
  const std::string target =
      resolveForEvent(settings_.targetTemplate, task()->GetTaskName(false), renamed, monitoredDir);
  noteEvent(kAnnotationInfo, formatText(LaGetStr("Move file to %s"), target.c_str()));

  // The source is taken by its name below the watched folder and the target
  // written below the template's fixed folder, through no symbolic link of
  // another owner: such a link may lead anywhere.
  os::MoveOptions options;
  options.sourceRoot = eventPathRoot(monitoredDir, path);
  options.targetRoot = templateRoot(settings_.targetTemplate);
  // A file name can make up a ".." of the target (a title of ".."), also
  // where the template starts with a tag and no fixed folder confines it.
  if (!targetStaysBelow(options.targetRoot, target)) {
    const std::string text =
        formatText("Target %s lies outside the target directory %s, file not moved", target.c_str(),
                   options.targetRoot.c_str());
    setError(text);
    noteEvent(kAnnotationWarning, text);
    return kPluginFailed;
  }

  // A folder that cannot be made shows in the move's failure.
  std::vector<std::string> created;
  std::string err;
  createDirectoryForFile(target, err, &created, options.targetRoot);
  clearReadOnlyBelowRoot(options.sourceRoot, path);

  // A rename within one file system, else a complete copy under a temporary
  // name: an existing target is replaced only by a whole file. A refused
  // link stays refused.
  bool moved = false;
  for (int attempt = 0; attempt < kMoveAttempts && !moved; ++attempt) {
    if (attempt > 0) {
      if (os::lastError() == os::kErrorStoppedOnSymlink) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(kMoveRetryMs));
    }
    moved = os::moveFile(path, target, options);
  }
  if (!moved) {
    const std::string text = getLastErrorText();
    setError(text);
    noteEvent(kAnnotationWarning, text);
    return kPluginFailed;
  }
  // The security step has annotated its own warning; the move stands.
  try {
    applyFileSecurity(*task(), {target}, &created, options.targetRoot);
  } catch (const std::exception&) {
  }
  return kPluginDone;
}

}  // namespace zt
