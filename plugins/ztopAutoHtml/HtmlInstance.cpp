#include "plugins/ztopAutoHtml/HtmlInstance.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "platform/la/Localisation.h"
#include "platform/os/files/ConfinedPaths.h"
#include "platform/os/files/FileOperations.h"
#include "platform/os/files/FileWriting.h"
#include "platform/os/files/Files.h"
#include "platform/os/files/Profile.h"
#include "platform/os/files/TextFile.h"
#include "platform/os/processes/Environment.h"
#include "platform/os/processes/ProcessLocale.h"
#include "platform/os/system/Clock.h"
#include "platform/os/system/LastError.h"
#include "platform/os/system/Locales.h"
#include "platform/os/system/StandardError.h"
#include "ztLib/Directories.h"
#include "ztLib/Locale.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/SystemError.h"
#include "ztLib/TaskConfig.h"
#include "ztLib/Text.h"

namespace zt {
namespace {

constexpr char kNotThere[] = "not there!";
constexpr const char* kPictureExtensions[] = {"jpg", "bmp", "png", "gif"};
// The fixed variables: the key list is read into 16384 bytes, each value
// into 4096.
constexpr size_t kFixedKeysBuffer = 16384;
constexpr size_t kFixedValueBuffer = 4096;

void trace(const char* step) { os::writeStandardError(std::string(step) + "\n"); }

bool isPicture(const std::string& name) {
  const std::string ext = toLowerAscii(getFileExtension(name));
  return std::find(std::begin(kPictureExtensions), std::end(kPictureExtensions), ext) !=
         std::end(kPictureExtensions);
}

// One page being written. It is written under a temporary name beside its
// own and renamed into place when it is complete: a page that a crash or a
// full disk stops half-way never stands under the page's name, and the
// page made before stays until a whole new one replaces it. The first
// failed write is kept for the close, since the calls after it set the
// last error again.
class PageFile {
 public:
  // The page `name` of the open folder `folder` (borrowed: it must outlive
  // the page), the folder the whole gallery is written into.
  bool create(int folder, const std::string& name) {
    // What stands at the name is judged as when the page was opened there:
    // a link is not followed, and anything else than a regular file stays.
    mode_t mode = os::newFileMode();
    {
      os::NameKind kind;
      os::UniqueFd existing = os::openOwnFileForReadingIn(folder, name, kind);
      if (existing.valid()) {
        os::FileInfo info;
        if (!os::statOpenFile(existing.get(), info)) return false;
        // An existing page keeps its access bits; set-id bits that another
        // account put on its own page would be root's on the new one.
        mode = info.permissions & 0777;
      } else if (os::lastError() != os::kErrorFileNotFound) {
        return false;
      }
    }
    return temp_.createIn(folder, name) && temp_.setMode(mode);
  }
  void write(const std::string& text) {
    if (isOpen() && error_.empty() && !temp_.write(os::withCrLf(text))) {
      error_ = getLastErrorText();
    }
  }
  bool isOpen() const { return temp_.fd() >= 0; }
  // Puts the page in place; a failed write or rename is a run error, and
  // the temporary file then goes.
  void close(const std::string& path) {
    if (error_.empty() && !temp_.publish(os::fileNameOfPath(path), true)) {
      error_ = getLastErrorText();
    }
    if (error_.empty()) return;
    PluginInstanceBase::noteRun(kAnnotationError, formatText(LaGetStr("Could not write %s: %s"),
                                                             path.c_str(), error_.c_str()));
  }

 private:
  os::TemporaryFile temp_;
  std::string error_;
};

// The pages' dates in the locale `[ui] locale` of common.ini names, or
// where it is not set in the time locale of the process's environment (the
// first of LC_ALL, LC_TIME and LANG that is set), for as long as it lives;
// the thread's locale as it was afterwards. Neither set: the thread's own.
class DateLocale {
 public:
  DateLocale() {
    std::string name;
    uint32_t id = previous_;
    const std::string ui =
        os::getProfileString(getConfigDirectory() + "common.ini", "ui", "locale", "");
    if (!ui.empty()) {
      id = static_cast<uint32_t>(std::strtol(ui.c_str(), nullptr, 10));
      char text[200];
      name = getLocaleName(id, text);
    } else {
      for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        if (os::getEnvironmentVariable(variable, name) && !name.empty()) break;
        name.clear();
      }
      if (const os::LocaleInfo* info = name.empty() ? nullptr : os::findLocaleByPosixName(name)) {
        id = info->lcid;
      }
    }
    if (name.empty()) return;
    os::setThreadLocale(id, name);
    set_ = true;
  }
  ~DateLocale() {
    if (!set_) return;
    char text[200];
    os::setThreadLocale(previous_, getLocaleName(previous_, text));
  }
  DateLocale(const DateLocale&) = delete;
  DateLocale& operator=(const DateLocale&) = delete;

 private:
  uint32_t previous_ = os::threadLocaleId();
  bool set_ = false;
};

// "." for the watched folder itself, "./a/b" for a folder below it. A folder
// outside it (a trigger file may name one) counts as the watched folder.
std::string relativeFolder(const std::string& watched, const std::string& dir) {
  const std::string below = pathBelow(watched, dir);
  return below.empty() ? "." : "./" + below;
}

}  // namespace

HtmlInstance::HtmlInstance(std::string aboutText) : PluginInstanceBase(std::move(aboutText)) {}

int HtmlInstance::loadConfiguration(const std::string& configPath, const std::string& section,
                                    CTaskConfig* task) {
  beginLoad(configPath, section, task);
  settings_ = readHtmlSettings(SettingsSection(configPath, section));
  // Folders queued or being built when the task last stopped short: their
  // pages may be of two builds, and the events that queued them are done.
  std::string kept;
  os::NameKind kind;
  if (os::readOwnFile(unbuiltListPath(), kept, kind)) {
    for (size_t from = 0, to; (to = kept.find('\0', from)) != std::string::npos; from = to + 1) {
      const std::string dir = kept.substr(from, to - from);
      if (dir.empty() || std::find(queued_.begin(), queued_.end(), dir) != queued_.end()) continue;
      queued_.push_back(dir);
      noteRun(kAnnotationInfo,
              dir + LaGetStr(": pages not finished, added to list of directories to process"));
    }
  }
  return kPluginDone;
}

std::string HtmlInstance::unbuiltListPath() const {
  std::string name = section().section;
  std::replace(name.begin(), name.end(), '/', '_');
  return removeFileExtension(section().configPath) + "/" + name + ".galleries";
}

void HtmlInstance::keepUnbuilt() const {
  const std::string path = unbuiltListPath();
  bool kept;
  if (queued_.empty()) {
    kept = os::removeFile(path) || os::lastError() == os::kErrorFileNotFound;
  } else {
    std::string list;
    for (const std::string& dir : queued_) list += dir + '\0';
    kept = os::replaceFileContent(path, list);
  }
  if (!kept) {
    noteEvent(kAnnotationWarning,
              LaGetStr("Could not keep the list of directories to process in ") + path + ": " +
                  getLastErrorText());
  }
}

int HtmlInstance::postConfigure(const std::string& configPath, const std::string& section) {
  keepSection(configPath, section);
  const SettingsSection s(configPath, section);
  settings_ = readHtmlSettings(s);
  const std::string taskFolder = removeFileExtension(configPath) + "/";
  using namespace htmlkeys;
  const std::pair<const SettingKey*, std::string*> files[] = {
      {&kFixedVars, &settings_.fixedVars}, {&kHeader, &settings_.header}, {&kItem, &settings_.item},
      {&kFullSize, &settings_.fullSize},   {&kFooter, &settings_.footer},
  };
  int result = kPluginDone;
  for (const auto& [key, value] : files) {
    // An empty key names no file; it would become the task folder itself.
    if (value->empty()) continue;
    const std::string copy = taskFolder + getFileName(*value);
    os::CopyOptions options;
    options.replaceExisting = false;
    // The copy is read as the snippet itself would be: not through a link
    // of another owner than what it leads to.
    options.sourceRoot = "/";
    std::error_code ec;
    const std::string from =
        (*value)[0] == '/' ? *value
                           : std::filesystem::absolute(*value, ec).lexically_normal().string();
    // The usual failure is a copy made before: the key points to it all the same.
    if (!os::copyFile(from, copy, options) && !os::pathExists(copy)) {
      // Pointed at a copy that is not there, the key would lose the file it
      // names and the pages would show "error loading".
      setError(formatText(LaGetStr("Could not copy %s to %s: %s"), from.c_str(), copy.c_str(),
                          trimRight(getLastErrorText()).c_str()));
      result = kPluginFailedOne;
      continue;
    }
    *value = copy;
    s.write(*key, copy);
  }
  return result;
}

int HtmlInstance::fileEvent(const std::string&, const std::string& path) {
  queueDirectory(path);
  return kPluginDone;
}

int HtmlInstance::fileRenamed(const std::string&, const std::string& oldPath, const std::string&) {
  queueDirectory(oldPath);
  return kPluginDone;
}

void HtmlInstance::queueDirectory(const std::string& path) {
  // The plug-in's own pages must not queue their folder again.
  if (equalsNoCase(getFileExtension(path), getFileExtension(settings_.index))) return;
  const std::string dir = removeTrailingBackslash(getFileDirectory(path));
  if (std::find(queued_.begin(), queued_.end(), dir) != queued_.end()) return;
  queued_.push_back(dir);
  noteEvent(kAnnotationInfo, dir + LaGetStr(": added to list of directories to process"));
  keepUnbuilt();
}

int HtmlInstance::quietEvent(const std::string& monitoredDir) {
  if (queued_.empty()) return kPluginDone;
  CTaskConfig task;
  watchedDir_ = task.Read(section().configPath) ? task.directoryToMonitor() : monitoredDir;
  watchedDir_ = removeTrailingBackslash(watchedDir_);
  // A folder leaves the kept list only once its pages are all written.
  while (!queued_.empty()) {
    buildGalleryForDirectory(queued_.front(), watchedDir_);
    queued_.erase(queued_.begin());
    keepUnbuilt();
  }
  return kPluginDone;
}

std::vector<std::string> HtmlInstance::listPictures(const std::string& dir) const {
  std::vector<std::string> pictures;
  std::vector<os::DirectoryEntry> entries;
  if (!os::readDirectory(dir, entries)) return pictures;
  const std::string base = dir == "/" ? dir : dir + "/";
  for (const os::DirectoryEntry& e : entries) {
    if (!e.info.isDirectory && isPicture(e.name)) pictures.push_back(base + e.name);
  }
  std::stable_sort(
      pictures.begin(), pictures.end(),
      [](const std::string& a, const std::string& b) { return compareNoCase(a, b) < 0; });
  return pictures;
}

std::string HtmlInstance::loadSnippet(const std::string& path) const {
  noteEvent(kAnnotationDetail, LaGetStr("Loading file ") + path);
  std::string text;
  // A snippet folder that another account can write into must not lead a
  // root host's read through that account's link to a file it cannot read
  // itself, nor hold the task on a FIFO. A relative name (a task of a
  // relative configuration folder) is still read from the working folder.
  std::error_code ec;
  const std::string full = path.empty() || path[0] == '/'
                               ? path
                               : std::filesystem::absolute(path, ec).lexically_normal().string();
  if (!os::readPlacedTextFile(full, text)) {
    noteRun(kAnnotationError, LaGetStr("Can not load file: ") + path);
    return LaGetStr("error loading ") + path;
  }
  return text;
}

void HtmlInstance::loadFixedVars(HtmlVars& vars) const {
  noteEvent(kAnnotationDetail, LaGetStr("Loading HtmlVars"));
  if (settings_.fixedVars.empty()) return;
  for (const std::string& name :
       os::getProfileKeys(settings_.fixedVars, "fixed", kFixedKeysBuffer)) {
    char value[kFixedValueBuffer];
    os::getProfileString(settings_.fixedVars, "fixed", name, "", value, sizeof value);
    noteEvent(kAnnotationDetail, name + ": " + value);
    vars.set(name, value);
  }
}

std::string HtmlInstance::expanded(std::string text, const HtmlVars& vars) {
  if (!vars.expand(text) && !boundNoted_) {
    boundNoted_ = true;
    noteEvent(kAnnotationWarning,
              formatText(LaGetStr("Variables were still being replaced after %i passes or past "
                                  "%i bytes: replacing stopped, some variables stay as they are"),
                         HtmlVars::kMaxPasses, static_cast<int>(HtmlVars::kMaxExpandedBytes)));
  }
  return text;
}

std::string HtmlInstance::indexPageName(int page) const {
  if (page <= 1) return outBase_ + "." + outExtension_;
  return formatText("%s_%i.%s", outBase_.c_str(), page, outExtension_.c_str());
}

void HtmlInstance::buildGalleryForDirectory(const std::string& dir, const std::string& watched) {
  boundNoted_ = false;
  outBase_ = getFileTitle(settings_.index);
  outExtension_ = getFileExtension(settings_.index);
  // The pages' folder is opened once, and every page goes into that very
  // folder: one swapped for a link of another owner, since its event came or
  // while its pages are written, would take the pages, named after the
  // pictures there, over the files of any folder.
  const os::UniqueFd folder = openPagesFolder(dir, watched);
  if (!folder.valid()) {
    // A folder that is gone has no pages to write.
    if (os::lastError() == os::kErrorStoppedOnSymlink) {
      noteRun(kAnnotationError, LaGetStr("Could not create ") + dir + "/" + indexPageName(1) +
                                    ": " + getLastErrorText());
    }
    return;
  }
  const std::vector<std::string> pictures = listPictures(dir);
  Snippets snippets;
  snippets.header = loadSnippet(settings_.header);
  snippets.item = loadSnippet(settings_.item);
  snippets.footer = loadSnippet(settings_.footer);
  snippets.fullSize = loadSnippet(settings_.fullSize);

  HtmlVars vars;
  loadFixedVars(vars);
  std::string base;
  for (size_t i = 0; i < vars.size(); ++i) {
    if (vars.name(i) == "BASEURL_FULLSIZE_PICS") {
      base = vars.value(i);
      break;
    }
  }
  noteRun(kAnnotationInfo, "ori: " + base);
  noteRun(kAnnotationInfo, "mon: " + watched);
  const std::string rel = relativeFolder(watched, dir);
  noteRun(kAnnotationInfo, "rel: " + rel);
  if (rel != ".") {
    // "./a/b" gives "../../" + the fixed value + "a/b/"; each folder name
    // is encoded as the pictures' names are.
    const int depth = static_cast<int>(std::count(rel.begin(), rel.end(), '/'));
    std::string up;
    for (int i = 0; i < depth; ++i) up += "../";
    std::string tail;
    size_t from = 2;
    while (from <= rel.size()) {
      size_t to = rel.find('/', from);
      if (to == std::string::npos) to = rel.size();
      tail += encodeNameForPage(rel.substr(from, to - from)) + "/";
      from = to + 1;
    }
    base = up + base + tail;
    vars.set("BASEURL_FULLSIZE_PICS", base);
    noteRun(kAnnotationInfo, "baseurl: " + base);
  }
  processFiles(dir, folder.get(), pictures, snippets, vars);
}

os::UniqueFd HtmlInstance::openPagesFolder(const std::string& dir,
                                           const std::string& watched) const {
  std::string name;
  if (isPathInside(watched, dir)) {
    return os::openFolderOfBelow(watched, pathBelow(watched, dir) + "/" + indexPageName(1), name);
  }
  // The watched folder itself, or one outside it that a trigger named: the
  // folder reached as the root of a write is.
  return os::openFolderOfBelow(dir, indexPageName(1), name);
}

void HtmlInstance::processFiles(const std::string& dir, int folder,
                                const std::vector<std::string>& pictures, const Snippets& snippets,
                                HtmlVars& vars) {
  trace("processFiles");
  trace("processFiles init");
  Gallery g = planGallery(dir, pictures, snippets);
  g.folderFd = folder;
  setGalleryVars(vars, g.total);
  trace("processFiles init done");
  int picture = 0;
  for (int page = 1; page <= g.pages; ++page) writeIndexPage(g, page, picture, vars);
}

HtmlInstance::Gallery HtmlInstance::planGallery(const std::string& dir,
                                                const std::vector<std::string>& pictures,
                                                const Snippets& snippets) {
  // A stored 0 would divide by zero when the pages are counted.
  int rows = settings_.rowsPerPage;
  int perRow = settings_.picturesPerRow;
  if (rows < 1) {
    noteEvent(kAnnotationWarning,
              formatText(LaGetStr("Rows per page is %i, 1 is used"), settings_.rowsPerPage));
    rows = 1;
  }
  if (perRow < 1) {
    noteEvent(kAnnotationWarning, formatText(LaGetStr("Thumbnails per row is %i, 1 is used"),
                                             settings_.picturesPerRow));
    perRow = 1;
  }
  Gallery g{pictures, snippets};
  g.total = static_cast<int>(pictures.size());
  g.perRow = perRow;
  // Counted in 64 bits: two large settings must not wrap to 0 or below.
  g.perPage = static_cast<int>(
      std::min<int64_t>(static_cast<int64_t>(rows) * perRow, std::max(g.total, 1)));
  g.pages = (g.total + g.perPage - 1) / g.perPage;
  for (int page = 1; page <= g.pages; ++page) g.indexNames.push_back(indexPageName(page));
  g.folder = dir == "/" ? dir : dir + "/";
  return g;
}

void HtmlInstance::setGalleryVars(HtmlVars& vars, int total) const {
  const os::Timestamp now = os::clockNow();
  vars.append("TOTALPICS", formatText("%i", total));
  {
    const DateLocale dates;
    vars.append("CURRENT_DATETIME", localeDateTimeText(now));
    vars.append("CURRENT_DATE", localeDateText(now));
    vars.append("CURRENT_TIME", localeTimeText(now));
  }
  vars.append("TITLE", settings_.title);
  vars.append("OUT_BASENAME", outBase_);
  vars.append("OUT_EXTENSION", outExtension_);
}

// Index page `page` (from 1), with the full-size pages of its pictures;
// `picture` counts on over them.
void HtmlInstance::writeIndexPage(const Gallery& g, int page, int& picture, HtmlVars& vars) {
  trace("processFiles pageloop");
  const int pages = g.pages;
  const std::string pagePath = g.folder + g.indexNames[page - 1];
  noteEvent(kAnnotationInfo, LaGetStr("Creating ") + pagePath);
  PageFile index;
  if (!index.create(g.folderFd, g.indexNames[page - 1])) {
    // Its pictures still get their full-size pages.
    noteRun(kAnnotationError, LaGetStr("Could not create ") + pagePath + ": " + getLastErrorText());
  }
  vars.set("URLTHISINDEX", "./" + g.indexNames[page - 1]);
  vars.set("PAGENO", formatText("%i", page));
  vars.set("TOTALPAGES", formatText("%i", pages));
  vars.set("URLPREVINDEX", page > 1 ? "./" + g.indexNames[page - 2] : kNotThere);
  vars.set("URLNEXTINDEX", page < pages ? "./" + g.indexNames[page] : kNotThere);
  auto withIndexRules = [&](std::string text) {
    if (page == 1) {
      removeConditionalBlock(text, "PREVINDEX");
    } else {
      removeConditionalMarkers(text, "PREVINDEX");
    }
    if (page == pages) {
      removeConditionalBlock(text, "NEXTINDEX");
    } else {
      removeConditionalMarkers(text, "NEXTINDEX");
    }
    return expanded(std::move(text), vars);
  };
  if (index.isOpen()) index.write(withIndexRules(g.snippets.header));

  const int onPage = std::min(g.perPage, g.total - (page - 1) * g.perPage);
  const int rowsOnPage = (onPage + g.perRow - 1) / g.perRow;
  for (int row = 0; row < rowsOnPage; ++row) {
    trace("processFiles rowloop");
    index.write("<tr>\n");
    for (int column = 0; column < g.perRow && picture < g.total; ++column, ++picture) {
      trace("processFiles columnloop");
      const std::string& path = g.pictures[picture];
      noteEvent(kAnnotationDetail, LaGetStr("Processing ") + path);
      vars.set("FILE", encodeNameForPage(getFileName(path)));
      vars.set("BFILE", encodeNameForPage(getFileTitle(path)));
      vars.set("PICNO_ZEROBASED", formatText("%i", picture));
      vars.set("PICNO_ONEBASED", formatText("%i", picture + 1));
      if (index.isOpen()) index.write(expanded(g.snippets.item, vars));
      writePicturePage(g, picture, vars);
    }
    index.write("</tr>\n");
  }
  if (index.isOpen()) {
    index.write(withIndexRules(g.snippets.footer));
    index.close(pagePath);
  }
}

void HtmlInstance::writePicturePage(const Gallery& g, int picture, HtmlVars& vars) {
  const std::string& path = g.pictures[picture];
  const std::string pageName = getFileTitle(path) + "." + outExtension_;
  const std::string fullPath = g.folder + pageName;
  // "index.jpg" would be written over the index page open meanwhile.
  if (std::find(g.indexNames.begin(), g.indexNames.end(), pageName) != g.indexNames.end()) {
    noteEvent(kAnnotationWarning,
              formatText(LaGetStr("No full size page for %s: %s is an index page"), path.c_str(),
                         pageName.c_str()));
    return;
  }
  noteEvent(kAnnotationInfo, LaGetStr("Creating ") + fullPath);
  PageFile full;
  if (!full.create(g.folderFd, pageName)) {
    noteRun(kAnnotationError, LaGetStr("Could not create ") + fullPath + ": " + getLastErrorText());
    return;
  }
  auto linkToPicture = [&](int i) {
    return "./" + encodeNameForPage(getFileTitle(g.pictures[i])) + "." + outExtension_;
  };
  std::string text = g.snippets.fullSize;
  if (picture == 0) {
    removeConditionalBlock(text, "PREVPIC");
    vars.set("URLPREVPIC", kNotThere);
  } else {
    removeConditionalMarkers(text, "PREVPIC");
    vars.set("URLPREVPIC", linkToPicture(picture - 1));
  }
  if (picture == g.total - 1) {
    removeConditionalBlock(text, "NEXTPIC");
    vars.set("URLNEXTPIC", kNotThere);
  } else {
    removeConditionalMarkers(text, "NEXTPIC");
    vars.set("URLNEXTPIC", linkToPicture(picture + 1));
  }
  full.write(expanded(std::move(text), vars));
  full.close(fullPath);
}

}  // namespace zt
