#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zt {

// The installed plug-ins ("ztop*" modules of the plug-ins folder) with the
// descriptions of their ".meta" files, in catalogue order: as the folder
// lists them, without the print plug-in's resource module, the audit
// plug-in last. Nothing is loaded. Made and used on one thread.
class CPluginCatalog {
 public:
  // Told each plug-in path as it is visited.
  using Progress = std::function<void(const std::string& path)>;

  // `pluginsDir` with a trailing "/" (getPluginsDirectory() when empty);
  // `language` the three-letter code of the ".meta" keys (the current
  // interface language's when empty).
  explicit CPluginCatalog(std::string pluginsDir = "", std::string language = "");
  virtual ~CPluginCatalog() = default;

  virtual void Fill(const Progress& progress = {});

  // One entry per plug-in, all of the same length.
  std::vector<std::string> paths;
  std::vector<std::string> metaPaths;
  std::vector<std::string> helpPaths;
  std::vector<std::string> shortDescriptions;
  std::vector<std::string> longDescriptions;
  // Null when the plug-in has no child files.
  std::vector<std::unique_ptr<std::vector<std::string>>> children;
  // The folder of the first child file, or "".
  std::vector<std::string> childFolders;

 private:
  void add(const std::string& path);

  std::string pluginsDir_;
  std::string language_;
};

// The three-letter code of the interface language (ENU, DEU, FRA, ...) from
// the locale table; "ENU" for a language it does not know.
std::string currentLanguageCode();

}  // namespace zt
