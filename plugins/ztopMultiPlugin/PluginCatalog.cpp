/*
 * Lists the "ztop*" modules of the plug-ins folder and reads each one's localized ".meta" file
 * into parallel vectors: paths, descriptions, help files and child template files. Fill resolves
 * the folder and the language, skips directories, modules that do not match the mask, and the
 * resource module, and holds the audit plug-in back so that it is added last. Each add() call
 * pushes one entry onto every vector, which keeps them all the same length.
 */
#include "plugins/ztopMultiPlugin/PluginCatalog.h"

#include <utility>

#include "platform/la/Localisation.h"
#include "platform/os/files/Files.h"
#include "platform/os/files/Profile.h"
#include "platform/os/processes/Module.h"
#include "platform/os/system/Locales.h"
#include "ztLib/Directories.h"
#include "ztLib/LocalizedFile.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/Text.h"
#include "ztLib/WildcardPattern.h"

namespace zt {
namespace {

constexpr char kDescriptions[] = "descriptions";
constexpr char kConfig[] = "config";
// The print plug-in's resource module is no plug-in.
constexpr char kResourceModule[] = "ztopPrintPDFres";
constexpr char kLastPlugin[] = "ztopAuditInfo";

// The language's key first, then the plain one; the plug-in's path when
// both are empty.
std::string description(const std::string& meta, const std::string& key,
                        const std::string& language, const std::string& path) {
  // With key "short" and language "DEU", "short_DEU" is tried first, then "short"; if both are
  // empty, the path is used.
  std::string text = os::getProfileString(meta, kDescriptions, key + "_" + language, "");
  if (text.empty()) text = os::getProfileString(meta, kDescriptions, key, path);
  return text;
}

}  // namespace

std::string currentLanguageCode() {
  const os::LocaleInfo* info = os::findLocale(static_cast<uint32_t>(LaGetCurrentLang()));
  // Falls back to "ENU" when the locale table has no entry for the current language.
  return info ? info->abbrevLanguage : "ENU";
}

CPluginCatalog::CPluginCatalog(std::string pluginsDir, std::string language)
    : pluginsDir_(std::move(pluginsDir)), language_(std::move(language)) {}

void CPluginCatalog::Fill(const Progress& progress) {
  // The path is built as dir + name, so the directory needs its trailing "/".
  const std::string dir = pluginsDir_.empty() ? getPluginsDirectory() : pluginsDir_;
  // Resolved on the first Fill and kept for later calls.
  if (language_.empty()) language_ = currentLanguageCode();
  std::vector<os::DirectoryEntry> entries;
  // An unreadable folder leaves the catalogue empty, and progress is never called.
  if (!os::readDirectory(dir, entries)) return;
  const std::string mask = std::string("ztop*") + os::kModuleSuffix;
  std::string last;
  for (const os::DirectoryEntry& e : entries) {
    if (e.info.isDirectory || !matchesFileMask(mask, e.name)) continue;
    const std::string title = getFileTitle(e.name);
    if (equalsNoCase(title, kResourceModule)) continue;
    const std::string path = dir + e.name;
    if (progress) progress(path);
    // Matched with case, unlike the resource module check; it is added only after the loop, so its
    // entry is always the last.
    if (title == kLastPlugin) {
      last = path;
    } else {
      add(path);
    }
  }
  if (!last.empty()) add(last);
}

void CPluginCatalog::add(const std::string& path) {
  const std::string meta = getLocalizedFileName(changeFileExtension(path, ".meta"));
  paths.push_back(path);
  metaPaths.push_back(meta);
  helpPaths.push_back(getLocalizedFileName(changeFileExtension(path, ".html")));
  shortDescriptions.push_back(description(meta, "short", language_, path));
  longDescriptions.push_back(description(meta, "long", language_, path));
  std::unique_ptr<std::vector<std::string>> childList;
  std::string childFolder;
  if (os::getProfileInt(meta, kConfig, "haschilds", 0) != 0) {
    childList = std::make_unique<std::vector<std::string>>();
    // The mask is appended to the ".meta" path without its extension:
    // "ztopAutoRunBat" + "/templates/*.template".
    const std::string pattern =
        removeFileExtension(meta) + os::getProfileString(meta, kConfig, "childmask", "");
    // Continuing the example, with the meta file at "/p/ztopAutoRunBat.meta" the pattern splits at
    // its last '/' into folder "/p/ztopAutoRunBat/templates" and name mask "*.template".
    const size_t slash = pattern.rfind('/');
    const std::string folder = pattern.substr(0, slash);
    const std::string nameMask = pattern.substr(slash + 1);
    std::vector<os::DirectoryEntry> entries;
    // A pattern ending in '/' or an unreadable folder leaves the list non-null but empty.
    if (!nameMask.empty() && os::readDirectory(folder, entries)) {
      for (const os::DirectoryEntry& e : entries) {
        if (e.info.isDirectory || !matchesFileMask(nameMask, e.name)) continue;
        // Recorded only when a first file matches, so childFolders stays "" for a plug-in without
        // matches.
        if (childList->empty()) childFolder = folder;
        childList->push_back(folder + "/" + e.name);
      }
    }
  }
  children.push_back(std::move(childList));
  childFolders.push_back(childFolder);
}

}  // namespace zt
