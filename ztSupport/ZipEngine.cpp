#include "ztSupport/ZipEngine.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/la/Localisation.h"
#include "platform/os/ConfinedPaths.h"
#include "platform/os/FileModes.h"
#include "platform/os/FileOperations.h"
#include "platform/os/FileWriting.h"
#include "platform/os/Files.h"
#include "platform/os/LastError.h"
#include "platform/os/StandardError.h"
#include "platform/os/UniqueFd.h"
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

// The old archive that a new one replaces is kept as ".oldzip" only once the
// new one is complete: until then an open descriptor holds its data, so a
// failed write leaves both the archive and the previous ".oldzip" as they
// were. No name on the disk holds it meanwhile: one (".oldzip.PID.N.ztpart")
// outlived every writer killed mid-write, one more beside the zip with each
// kill, and a task watching the zip's folder took each for a new file.
class OldArchiveKeeper {
 public:
  explicit OldArchiveKeeper(const std::string& zipPath)
      : zipPath_(zipPath), oldPath_(changeFileExtension(zipPath, "oldzip")) {}

  bool hold(std::string& err) {
    // The archive's own name only: a link there is replaced as it is and
    // leaves no old archive, rather than have its target linked beside it.
    archive_ = os::openNotFollowed(zipPath_);
    if (archive_.valid() || os::lastError() == os::kErrorStoppedOnSymlink) return true;
    err = getLastErrorText();
    return false;
  }

  void keep() {
    if (!archive_.valid()) return;
    os::UniqueFd folder(os::openFolder(os::folderOfPath(oldPath_)));
    if (folder.valid() &&
        os::linkOpenFileOver(archive_.get(), folder.get(), os::fileNameOfPath(oldPath_))) {
      return;
    }
    // A file system without hard links: a copy of the old archive.
    os::copyFile("/proc/self/fd/" + std::to_string(archive_.get()), oldPath_);
  }

 private:
  std::string zipPath_;
  std::string oldPath_;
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

int zipFiles(const char* password, int encryption, const std::vector<std::string>& files,
             std::string prefix, const std::vector<std::string>& luggage, bool append,
             const std::string& zipPath) {
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  const bool exists = os::isRegularFile(zipPath);
  const bool adding = append && exists;
  const char* label = adding ? "openzip" : "newzip";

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
    const std::string entry = prefix.empty() ? getFileName(file) : prefix + "/" + getFileName(file);
    if (zipEntryHasParentLevel(entry)) return fail("onefile", "Entry name with \"..\": " + entry);
  }

  std::string err;
  std::unique_ptr<zip::Archive> archive;
  std::unique_ptr<OldArchiveKeeper> keeper;
  if (adding) {
    annotateEvent(kAnnotationInfo, LaGetStr("Open existing zip"), __FILE__, __LINE__);
    // Its entries go into the new archive: a link of another account at its
    // name must not hand a root task's zip someone else's archive to copy.
    if (!os::checkLinkOwners(os::folderOfPath(zipPath), os::fileNameOfPath(zipPath))) {
      return fail("openzip", getLastErrorText());
    }
    archive = zip::Archive::open(zipPath, zip::Archive::Mode::kModify, err);
    if (!archive) return fail("openzip", err);
    for (const std::string& file : files) {
      const std::string entry =
          prefix.empty() ? getFileName(file) : prefix + "/" + getFileName(file);
      annotateEvent(kAnnotationDetail, ("Searching existing zip for file " + entry).c_str(),
                    __FILE__, __LINE__);
      // Only a file of exactly its name replaces an entry: Report.txt and
      // report.txt are two files here, and each keeps its own.
      const int64_t index = archive->locateExact(entry);
      if (index < 0) continue;
      if (!archive->remove(index, err)) return fail("delete entry", err);
      annotateEvent(kAnnotationInfo, LaGetStr("Replacing older version of file in zip"), __FILE__,
                    __LINE__);
    }
  } else {
    if (exists) {
      const std::string task = currentTask();
      const bool noOld =
          !task.empty() && os::pathExists(getConfigDirectory() + task + "/no.oldzip");
      if (!noOld) {
        keeper = std::make_unique<OldArchiveKeeper>(zipPath);
        if (!keeper->hold(err)) return fail("newzip", err);
      }
    }
    annotateEvent(kAnnotationInfo,
                  (std::string(LaGetStr("Creating new zip")) + ": " + zipPath).c_str(), __FILE__,
                  __LINE__);
    archive = zip::Archive::open(zipPath, zip::Archive::Mode::kCreate, err);
    if (!archive) return fail("newzip", err);
  }

  if (!archive->setEncryption(method, pwd, err)) return fail(label, err);
  for (const std::string& file : files) {
    const std::string entry = prefix.empty() ? getFileName(file) : prefix + "/" + getFileName(file);
    if (!addOwnFile(*archive, entry, file, err)) return fail("onefile", err);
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
  grantArchiveAccess(zipPath);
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

void grantArchiveAccess(const std::string& path) {
  // World rights would let any account change the archive; the named objects'
  // setting widens this where peers under other accounts need it.
  os::setFileMode(path, readObjectSecurity().mode & 0666);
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
