#include "ztLib/ZipExtraction.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/os/files/ConfinedPaths.h"
#include "platform/os/files/FileWriting.h"
#include "platform/os/files/UniqueFd.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/SystemError.h"
#include "ztLib/Text.h"

namespace zt {

namespace {

namespace fs = std::filesystem;

bool isDriveName(const std::string& name) {
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

// Whether `path` is `root` or lies below it, once the folders that exist on the
// way are resolved (the rest, made of checked parts, is taken as it stands).
bool staysInside(const std::string& root, const std::string& path) {
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(root, ec);
  if (ec) return false;
  const fs::path full = fs::weakly_canonical(path, ec);
  if (ec) return false;
  auto b = base.begin();
  auto f = full.begin();
  for (; b != base.end(); ++b, ++f) {
    // A trailing "/" of the root gives an empty last part.
    if (b->empty()) continue;
    if (f == full.end() || *f != *b) return false;
  }
  return true;
}

}  // namespace

bool zipEntryHasParentLevel(const std::string& name) {
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

bool zipEntryRelativePath(const std::string& name, std::string& relative, std::string& why) {
  relative.clear();
  const std::string unified = replaceAll(name, "\\", "/");
  if (unified.empty()) {
    why = "empty name";
    return false;
  }
  if (unified[0] == '/') {
    why = "absolute path";
    return false;
  }
  if (isDriveName(unified)) {
    why = "path with a drive";
    return false;
  }
  if (zipEntryHasParentLevel(name)) {
    why = "path with \"..\"";
    return false;
  }
  size_t start = 0;
  while (start <= unified.size()) {
    size_t slash = unified.find('/', start);
    if (slash == std::string::npos) slash = unified.size();
    const std::string part = unified.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (!relative.empty()) relative += '/';
    relative += part;
  }
  if (relative.empty()) {
    why = "empty name";
    return false;
  }
  return true;
}

bool zipEntryTarget(const std::string& root, const std::string& name, bool keepFolders,
                    std::string& target, std::string& why) {
  target.clear();
  std::string relative;
  if (!zipEntryRelativePath(name, relative, why)) return false;
  if (!keepFolders) relative = getFileName(relative);
  const std::string candidate =
      (!root.empty() && root.back() == '/' ? root : root + "/") + relative;
  if (!isPathInside(root, candidate) || !staysInside(root, candidate)) {
    why = "path leads outside the target folder";
    return false;
  }
  target = candidate;
  return true;
}

struct ZipExtractionBatch::Pending {
  // Declared before the file, which borrows it; shared by the files of one
  // folder written one after the other.
  std::shared_ptr<os::UniqueFd> folder;
  os::TemporaryFile file;
  std::string target;
};

ZipExtractionBatch::ZipExtractionBatch() = default;

ZipExtractionBatch::~ZipExtractionBatch() { waitForPublisher(); }

void ZipExtractionBatch::add(std::unique_ptr<Pending> file) {
  if (pending_.size() >= kMaxPending / 2) {
    // The files before these take their names first, in the order written.
    waitForPublisher();
    publishing_.swap(pending_);
    try {
      publisher_ = std::thread([this] { publishFiles(publishing_); });
    } catch (const std::system_error&) {
      publishFiles(publishing_);
    }
  }
  pending_.push_back(std::move(file));
}

void ZipExtractionBatch::waitForPublisher() {
  if (publisher_.joinable()) publisher_.join();
}

std::shared_ptr<os::UniqueFd> ZipExtractionBatch::folderFor(const std::string& path,
                                                            os::UniqueFd& opened) {
  if (!opened.valid()) return nullptr;
  // The folder the last file went into, reached by the same name then: the
  // one just opened is closed again.
  if (!pending_.empty() && pending_.back()->folder && lastFolderPath_ == path) {
    opened.reset();
    return pending_.back()->folder;
  }
  lastFolderPath_ = path;
  return std::make_shared<os::UniqueFd>(opened.release());
}

bool ZipExtractionBatch::publish() {
  waitForPublisher();
  publishFiles(pending_);
  return failures_.empty();
}

void ZipExtractionBatch::publishFiles(std::vector<std::unique_ptr<Pending>>& files) {
  // One pass for each file system the files lie on; where it fails, each
  // file there on its own tells which.
  std::vector<bool> synced(files.size(), true);
  std::vector<uint64_t> systems;
  for (const auto& p : files) systems.push_back(p->file.fileSystem());
  for (size_t i = 0; i < files.size(); ++i) {
    if (std::find(systems.begin(), systems.begin() + static_cast<ptrdiff_t>(i), systems[i]) !=
        systems.begin() + static_cast<ptrdiff_t>(i)) {
      continue;
    }
    if (files[i]->file.syncFileSystem()) continue;
    for (size_t k = i; k < files.size(); ++k) {
      if (systems[k] == systems[i]) synced[k] = files[k]->file.sync();
    }
  }
  for (size_t i = 0; i < files.size(); ++i) {
    Pending& p = *files[i];
    if (!synced[i] || !p.file.publish(getFileName(p.target), true)) {
      failures_.push_back({p.target, formatText("%s: %s", p.target.c_str(), getLastErrorText())});
    }
  }
  // Their temporaries, where one was not renamed, go with them.
  files.clear();
}

std::vector<ZipExtractionBatch::Failure> ZipExtractionBatch::takeFailures() {
  waitForPublisher();
  std::vector<Failure> out;
  out.swap(failures_);
  return out;
}

bool extractZipEntry(zip::Archive& archive, int64_t index, const std::string& root,
                     const std::string& target, uint32_t mode, std::string& err,
                     std::vector<std::string>* createdDirs, ZipExtractionBatch* batch) {
  if (archive.isSymbolicLink(index)) {
    err = "symbolic link entries are not unpacked: " + archive.entryName(index);
    return false;
  }
  const bool folder = archive.isFolder(index);
  if (folder ? !createDirectoryPath(target, err, createdDirs, root)
             : !createDirectoryForFile(target, err, createdDirs, root)) {
    return false;
  }
  if (folder) return true;
  // Folders that were there already are passed by name too: one that another
  // account has swapped for a link would take the file anywhere. The file is
  // written into the very folder so reached, as the swap may come after.
  const std::string relative = pathBelow(root, target);
  os::UniqueFd held;
  if (!relative.empty()) {
    std::string name;
    held = os::openFolderOfBelow(root, relative, name);
    if (!held.valid()) {
      err = formatText("%s: %s", target.c_str(), getLastErrorText());
      return false;
    }
  }
  if (!batch) return archive.extractToFile(index, target, mode, err, held.get());
  auto pending = std::make_unique<ZipExtractionBatch::Pending>();
  pending->folder = batch->folderFor(getFileDirectory(target), held);
  pending->target = target;
  if (!archive.extractToTemporary(index, pending->file, target, mode, err,
                                  pending->folder ? pending->folder->get() : -1)) {
    return false;
  }
  batch->add(std::move(pending));
  return true;
}

}  // namespace zt
