#include "ztSupport/ZipEngine.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/la/Localisation.h"
#include "platform/os/files/ConfinedPaths.h"
#include "platform/os/files/FileWriting.h"
#include "platform/os/files/Files.h"
#include "platform/os/files/UniqueFd.h"
#include "platform/os/system/LastError.h"
#include "platform/os/system/StandardError.h"
#include "platform/zip/ZipArchive.h"
#include "ztLib/Directories.h"
#include "ztLib/NamedEvents.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/SystemError.h"
#include "ztLib/Text.h"
#include "ztLib/ZipExtraction.h"
#include "ztSupport/SupportState.h"
#include "ztSupport/ztSupport.h"

namespace zt {

namespace {

std::mutex g_messageMutex;
// Guarded by g_messageMutex.
std::string g_lastZipMessage;

int fail(const std::string& label, const std::string& kitText) {
  const std::string message = label + " " + kitText;
  setLastZipMessage(message);
  annotateRun(kAnnotationError, message.c_str(), __FILE__, __LINE__);
  return -1;
}

// The percent line on the console, overwritten in place until 100, and the
// same number as a detail of the current event. A count that stops short of
// 100 (a failed write) is ended by the next line written.
void reportProgress(int percent) {
  const std::string text = formatText("%i%%", percent);
  os::writeStandardOutputInPlace(text, percent >= 100);
  annotateEvent(kAnnotationDetail, text.c_str(), __FILE__, __LINE__);
}

std::string currentTask() {
  ProcessLockGuard lock(processLock());
  return supportState().taskName;
}

// The rights of an archive the library wrote for a plug-in: those of the
// system's shared files (owner and group, everyone too where the named objects
// are open to everyone). World write would let any account change it.
int archiveRights() { return static_cast<int>(readObjectSecurity().mode & 0666); }

// The archive's folder, opened once for every step that follows: the old
// archive is read and kept, the new one written, given its rights and renamed
// there, so that a folder swapped for a link meanwhile leads none of them
// elsewhere. It is reached as the write side reaches a root: through no link
// of another owner (a link passes when its owner owns what it leads to, or it
// is root's own).
os::UniqueFd openArchiveFolder(const std::string& zipPath, std::string& name) {
  return os::openFolderOfBelow(os::folderOfPath(zipPath), os::fileNameOfPath(zipPath), name);
}

// Copies the open file `fd` to `name` in `folder`, replacing what is there,
// with its rights and times: for a file system without hard links.
void copyOpenFileOver(int fd, int folder, const std::string& name) {
  os::FileInfo info;
  os::TemporaryFile copy;
  if (!os::statOpenFile(fd, info) || !copy.createIn(folder, name)) return;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    size_t got = 0;
    if (!os::readSome(fd, buffer.data(), buffer.size(), got)) return;
    if (got == 0) break;
    if (!copy.write(std::string_view(buffer.data(), got))) return;
  }
  if (copy.setMode(info.permissions) && copy.setTimes(info.lastAccess, info.lastWrite) &&
      copy.sync()) {
    copy.publish(name, true);
  }
}

// The old archive that a new one replaces is kept as ".oldzip" only once the
// new one is complete: until then an open descriptor holds its data, so a
// failed write leaves both the archive and the previous ".oldzip" as they
// were. No name on the disk holds it meanwhile: one (".oldzip.PID.N.ztpart")
// outlived every writer killed mid-write, one more beside the zip with each
// kill, and a task watching the zip's folder took each for a new file. Both
// names are those of the archive's folder, held by the caller.
class OldArchiveKeeper {
 public:
  OldArchiveKeeper(int folder, const std::string& name)
      : folder_(folder), name_(name), oldName_(changeFileExtension(name, "oldzip")) {}

  bool hold(std::string& err) {
    // The archive's own name only: a link there is replaced as it is and
    // leaves no old archive, rather than have its target linked beside it;
    // nor is what is no regular file kept.
    archive_ = os::openRegularFileIn(folder_, name_, os::LinkAtName::kRefuse);
    const uint32_t why = os::lastError();
    if (archive_.valid() || why == os::kErrorStoppedOnSymlink || why == os::kErrorAccessDenied ||
        why == os::kErrorFileNotFound) {
      return true;
    }
    err = getLastErrorText();
    return false;
  }

  void keep() {
    if (!archive_.valid()) return;
    if (os::linkOpenFileOver(archive_.get(), folder_, oldName_)) return;
    // A file system without hard links: a copy of the old archive.
    copyOpenFileOver(archive_.get(), folder_, oldName_);
  }

 private:
  int folder_;
  std::string name_;
  std::string oldName_;
  os::UniqueFd archive_;
};

// Adds the file below its own folder: the caller judged the links on the way
// there (the zip plug-in those below the watched folder), and the name itself
// is judged when it is added and again when its data is read.
bool addOwnFile(zip::Archive& archive, const std::string& entry, const std::string& file,
                std::string& err) {
  const std::string folder = os::folderOfPath(file);
  // A bare name lies in the current folder, which the rule wants spelled out.
  const std::string path = file.find('/') == std::string::npos ? "./" + file : file;
  return archive.addFile(entry, folder, path, err);
}

std::string entryNameOf(const std::string& prefix, const std::string& file) {
  return prefix.empty() ? getFileName(file) : prefix + "/" + getFileName(file);
}

// Whether the archive at `name` in `folder` is one to add to: the one there
// reached by the read side's link rule, its entries going into the new
// archive, so that a link of another account at its name hands a root task's
// zip no archive of someone else's to copy. False with `err` set when the
// name is refused; false and no `err` when there is none to add to.
bool archiveToAddTo(int folder, const std::string& name, std::string& err) {
  os::UniqueFd current(os::openRegularFileIn(folder, name, os::LinkAtName::kFollowByRule));
  if (current.valid()) return true;
  if (os::lastError() == os::kErrorStoppedOnSymlink) err = getLastErrorText();
  return false;
}

// The archive there opened for change, the entries that `files` replace
// removed.
std::unique_ptr<zip::Archive> openToAdd(const std::string& zipPath,
                                        const zip::ArchivePlacement& placement,
                                        const std::vector<std::string>& files,
                                        const std::string& prefix, std::string& label,
                                        std::string& err) {
  annotateEvent(kAnnotationInfo, LaGetStr("Open existing zip"), __FILE__, __LINE__);
  label = "openzip";
  std::unique_ptr<zip::Archive> archive =
      zip::Archive::open(zipPath, zip::Archive::Mode::kModify, err, placement);
  if (!archive) return nullptr;
  for (const std::string& file : files) {
    const std::string entry = entryNameOf(prefix, file);
    annotateEvent(kAnnotationDetail, ("Searching existing zip for file " + entry).c_str(), __FILE__,
                  __LINE__);
    // Only a file of exactly its name replaces an entry: Report.txt and
    // report.txt are two files here, and each keeps its own.
    const int64_t index = archive->locateExact(entry);
    if (index < 0) continue;
    if (!archive->remove(index, err)) {
      label = "delete entry";
      return nullptr;
    }
    annotateEvent(kAnnotationInfo, LaGetStr("Replacing older version of file in zip"), __FILE__,
                  __LINE__);
  }
  return archive;
}

// A new archive, which replaces the one there (kept as ".oldzip" unless the
// task says no) only when it is written.
std::unique_ptr<zip::Archive> openNew(const std::string& zipPath,
                                      const zip::ArchivePlacement& placement,
                                      const std::string& name,
                                      std::unique_ptr<OldArchiveKeeper>& keeper, std::string& err) {
  const std::string task = currentTask();
  if (task.empty() || !os::pathExists(getConfigDirectory() + task + "/no.oldzip")) {
    keeper = std::make_unique<OldArchiveKeeper>(placement.folder, name);
    if (!keeper->hold(err)) return nullptr;
  }
  annotateEvent(kAnnotationInfo,
                (std::string(LaGetStr("Creating new zip")) + ": " + zipPath).c_str(), __FILE__,
                __LINE__);
  return zip::Archive::open(zipPath, zip::Archive::Mode::kCreate, err, placement);
}

int zipFiles(const char* password, int encryption, const std::vector<std::string>& files,
             std::string prefix, const std::vector<std::string>& luggage, bool append,
             const std::string& zipPath) {
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  std::string name;
  const os::UniqueFd folder = openArchiveFolder(zipPath, name);
  std::string err;
  const bool adding = folder.valid() && append && archiveToAddTo(folder.get(), name, err);
  std::string label = adding || (append && !folder.valid()) ? "openzip" : "newzip";

  zip::Encryption method = zip::Encryption::kNone;
  const std::string pwd = password ? password : "";
  if (!pwd.empty() && encryption != -1) {
    annotateEvent(kAnnotationInfo, LaGetStr("Using password"), __FILE__, __LINE__);
    if (encryption < 0 || encryption > 2) {
      return fail(label, formatText("Unknown encryption method %d", encryption));
    }
    method = static_cast<zip::Encryption>(encryption);
  }
  if (files.empty()) return fail(label, "No files to zip");
  // Other programs unpack a ".." level outside their folder.
  for (const std::string& file : files) {
    const std::string entry = entryNameOf(prefix, file);
    if (zipEntryHasParentLevel(entry)) return fail("onefile", "Entry name with \"..\": " + entry);
  }
  if (!folder.valid()) return fail(label, getLastErrorText());
  if (!err.empty()) return fail("openzip", err);

  const zip::ArchivePlacement placement{folder.get(), archiveRights()};
  std::unique_ptr<OldArchiveKeeper> keeper;
  std::unique_ptr<zip::Archive> archive =
      adding ? openToAdd(zipPath, placement, files, prefix, label, err)
             : openNew(zipPath, placement, name, keeper, err);
  if (!archive) return fail(label, err);

  if (!archive->setEncryption(method, pwd, err)) return fail(label, err);
  for (const std::string& file : files) {
    if (!addOwnFile(*archive, entryNameOf(prefix, file), file, err)) return fail("onefile", err);
  }
  if (!adding) {
    // Luggage that cannot be added is left out; the archive is made all the same.
    for (const std::string& extra : luggage) {
      std::string ignored;
      addOwnFile(*archive, getFileName(extra), extra, ignored);
    }
  }

  archive->setProgress(reportProgress);
  if (!archive->close(err)) return fail("write", err);
  if (keeper) keeper->keep();
  return 0;
}

}  // namespace

std::vector<std::string> stringList(const StringArray* list) {
  std::vector<std::string> out;
  if (!list || !list->items) return out;
  for (int32_t i = 0; i < list->count; ++i) out.emplace_back(list->items[i] ? list->items[i] : "");
  return out;
}

void setLastZipMessage(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_messageMutex);
  g_lastZipMessage = text;
}

std::string takeLastZipMessage() {
  std::lock_guard<std::mutex> lock(g_messageMutex);
  std::string text;
  text.swap(g_lastZipMessage);
  return text;
}

}  // namespace zt

extern "C" {

int implementCkZip(const char* tempDir, const char* password, int encryption,
                   const StringArray* files, const char* pathPrefix, const StringArray* luggage,
                   int appendToExisting, const char* zipPath) {
  // The zip library writes its temporary file beside the archive (so that the
  // finished archive is renamed into place), which leaves the temporary folder
  // nothing to do.
  (void)tempDir;
  try {
    return zt::zipFiles(password, encryption, zt::stringList(files), pathPrefix ? pathPrefix : "",
                        zt::stringList(luggage), appendToExisting != 0, zipPath ? zipPath : "");
  } catch (const std::exception& e) {
    return zt::fail("write", e.what());
  } catch (...) {
    return -1;
  }
}

void getLastZipMessage(char out[2000]) {
  try {
    zt::copyToBuffer(zt::takeLastZipMessage(), out, 2000);
  } catch (...) {
  }
}

}  // extern "C"
