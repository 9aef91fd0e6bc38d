#include "plugins/ztopAutoUnzip/UnzipInstance.h"

#include <algorithm>
#include <cinttypes>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "platform/la/Localisation.h"
#include "platform/os/files/FileWriting.h"
#include "platform/os/files/Files.h"
#include "platform/zip/ZipArchive.h"
#include "plugins/frame/PluginHelpers.h"
#include "ztLib/DynamicNameResolver.h"
#include "ztLib/FileState.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/SystemError.h"
#include "ztLib/Text.h"
#include "ztLib/ZipExtraction.h"
#include "ztLib/support/extdep.h"
#include "ztSupport/ztSupport.h"

namespace zt {

std::string zipSubfolder(const std::string& monitoredDir, const std::string& zipPath) {
  std::string rel = getRelativePath(monitoredDir, zipPath);
  if (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
  const size_t slash = rel.rfind('/');
  return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

UnzipInstance::UnzipInstance(std::string aboutText) : PluginInstanceBase(std::move(aboutText)) {}

int UnzipInstance::loadConfiguration(const std::string& configPath, const std::string& section,
                                     CTaskConfig* task) {
  beginLoad(configPath, section, task);
  settings_ = readUnzipSettings(SettingsSection(configPath, section));
  removeStaleTemporariesBelow(withTrailingSeparator(settings_.unzipDirectory));
  return kPluginDone;
}

std::string UnzipInstance::targetFolder(const std::string& monitoredDir,
                                        const std::string& zipPath) {
  std::string folder = withTrailingSeparator(settings_.unzipDirectory);
  // The template is resolved alone, once per zip: the subfolder is part of a
  // name from outside and never read as tags, and counters advance once.
  if (settings_.dynamicNaming) {
    const int64_t run = getCurrentRun();
    const int64_t event = getCurrentEventNumber();
    const std::vector<std::string> names = {"{taskname}", "{runnumber}", "{eventnumber}"};
    const std::vector<std::string> values = {taskName(), formatText("%" PRId64, run),
                                             formatText("%" PRId64, event)};
    CDynamicNameResolver resolver(false, folder, names, values, taskName(), run, event, zipPath, "",
                                  "FILENEW", false);
    folder = withTrailingSeparator(resolver.Resolve(zipPath, monitoredDir));
  }
  if (settings_.useSameSubfolder) {
    const std::string sub = zipSubfolder(monitoredDir, zipPath);
    if (!sub.empty()) folder = withTrailingSeparator(folder + sub);
  }
  return folder;
}

int UnzipInstance::fileNew(const std::string& monitoredDir, const std::string& zipPath) {
  noteEvent(kAnnotationDetail, "Unzipping " + zipPath);
  // Read through no link of another owner: it may lead to any file of the
  // system, whose content would then be unpacked for all to read.
  const std::string sourceRoot = eventPathRoot(monitoredDir, zipPath);
  OpenedZip zip;
  std::string err;
  if (!openZip(sourceRoot, zipPath, zip, err)) {
    noteEvent(kAnnotationError, std::string(LaGetStr("Can not open zip file")) + ": " + err);
    return kPluginDone;
  }
  noteEvent(kAnnotationDetail, "Start scan of zip");

  const std::string folder = targetFolder(monitoredDir, zipPath);
  const std::string root = removeTrailingBackslash(folder);
  // The configured folder, or the fixed start of its template: what is
  // unpacked stays below it (a zip titled ".." makes up no way out) and
  // passes through no link of another owner there.
  const std::string base = settings_.dynamicNaming
                               ? templateRoot(withTrailingSeparator(settings_.unzipDirectory))
                               : removeTrailingBackslash(settings_.unzipDirectory);
  if (root != base && !targetStaysBelow(base, root)) {
    noteEvent(kAnnotationWarning,
              formatText("Target %s lies outside the target directory %s, zip NOT unpacked",
                         folder.c_str(), base.c_str()));
    return kPluginDone;
  }
  const std::string confined = base.empty() ? root : base;
  Unpacked unpacked;
  unpackEntries(*zip.archive, folder, root, confined, unpacked);
  noteEvent(kAnnotationDetail, "Ready unzipping " + zipPath);
  zip.archive.reset();

  if (settings_.deleteZip) deleteUnpackedZip(sourceRoot, zipPath, zip, unpacked.allWritten);
  if (task()) {
    try {
      // Passed from where the writes were confined: a folder of another
      // account between it and the zip's own folder may be a link by now.
      applyFileSecurity(*task(), unpacked.files, &unpacked.createdDirs, confined);
    } catch (...) {
      // Noted by applyFileSecurity.
    }
  }
  return kPluginDone;
}

bool UnzipInstance::openZip(const std::string& sourceRoot, const std::string& zipPath,
                            OpenedZip& zip, std::string& err) {
  std::string refusal;
  os::UniqueFd fd = openEventFile(sourceRoot, zipPath, "unzipped", refusal);
  if (!fd.valid()) {
    err = refusal.empty() ? std::string(getLastErrorText()) : refusal;
    return false;
  }
  zip.infoKnown = os::statOpenFile(fd.get(), zip.info);
  zip.archive = zip::Archive::openForReading(std::move(fd), err);
  return zip.archive != nullptr;
}

void UnzipInstance::unpackEntries(zip::Archive& archive, const std::string& folder,
                                  const std::string& root, const std::string& confined,
                                  Unpacked& out) {
  // What is unpacked is a normal file of this account, whatever the archive
  // says: no stored mode bits, never read-only for its owner.
  const uint32_t mode = os::newFileMode() | 0200;
  std::string err;
  const char* const unzipping = LaGetStr("Unzipping %s to directory %s");
  bool rootThere = false;
  // The files take their names together, after one pass to the disk: a
  // sync of each before its rename made unpacking many times slower.
  ZipExtractionBatch batch;
  for (int64_t i = 0; i < archive.entryCount(); ++i) {
    const std::string name = archive.entryName(i);
    noteEvent(kAnnotationInfo, formatText(unzipping, name.c_str(), folder.c_str()));
    // Once there, the folder is not looked for again: each entry's write
    // makes the folders of its path anyway.
    if (!rootThere) {
      // A failure shows when the entry is written.
      std::string ignored;
      rootThere =
          directoryExists(root) || createDirectoryPath(root, ignored, &out.createdDirs, confined);
    }
    const bool isFolder = archive.isFolder(i);
    // Flattened, a folder entry names the target folder itself.
    if (isFolder && !settings_.recreateZipPaths) continue;
    std::string target;
    std::string why;
    if (!zipEntryTarget(root, name, settings_.recreateZipPaths, target, why)) {
      noteEvent(kAnnotationWarning,
                formatText("Zip entry %s refused (%s), not unpacked", name.c_str(), why.c_str()));
      out.allWritten = false;
      continue;
    }
    if (!isFolder) claimTarget(name, target, out);
    if (!extractZipEntry(archive, i, confined, target, mode, err, &out.createdDirs, &batch)) {
      noteEvent(kAnnotationError, err);
      if (!isFolder) {
        out.files.pop_back();
        --out.counts[target];
      }
      out.allWritten = false;
    }
  }
  batch.publish();
  for (const ZipExtractionBatch::Failure& f : batch.takeFailures()) {
    noteEvent(kAnnotationError, f.err);
    const auto at = std::find(out.files.rbegin(), out.files.rend(), f.target);
    if (at != out.files.rend()) {
      out.files.erase(std::next(at).base());
      --out.counts[f.target];
    }
    out.allWritten = false;
  }
}

void UnzipInstance::claimTarget(const std::string& name, const std::string& target, Unpacked& out) {
  // The old file is replaced only by a complete new one.
  if (os::isRegularFile(target)) noteEvent(kAnnotationInfo, LaGetStr("Removing existing file"));
  int& count = out.counts[target];
  if (count > 0) {
    // Two entries of this zip under one name (flattened, or stored twice):
    // the later one replaces the earlier, which then lives only in the zip.
    noteEvent(kAnnotationWarning,
              formatText("Zip entry %s replaces an earlier entry of the same zip at %s",
                         name.c_str(), target.c_str()));
    out.allWritten = false;
  }
  ++count;
  out.files.push_back(target);
}

void UnzipInstance::deleteUnpackedZip(const std::string& sourceRoot, const std::string& zipPath,
                                      const OpenedZip& zip, bool allWritten) {
  os::FileInfo now;
  const bool same =
      zip.infoKnown && os::statPath(zipPath, now) && os::sameFileUnchanged(zip.info, now);
  if (!allWritten) {
    // What was not unpacked would be lost with it.
    noteEvent(
        kAnnotationWarning,
        formatText("Not every entry of %s was unpacked, the zip file is kept", zipPath.c_str()));
  } else if (!same && os::pathExists(zipPath)) {
    noteEvent(kAnnotationWarning,
              formatText("Zip file %s changed while it was unpacked, it is kept", zipPath.c_str()));
  } else if (removeFileBelowRoot(sourceRoot, zipPath)) {
    noteEvent(kAnnotationInfo, LaGetStr("Zip file deleted"));
  } else {
    noteEvent(kAnnotationWarning,
              std::string(LaGetStr("Could not delete ZIP file: ")) + getLastErrorText());
  }
}

}  // namespace zt
