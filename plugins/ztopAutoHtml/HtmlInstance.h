#pragma once

#include <string>
#include <vector>

#include "platform/os/files/UniqueFd.h"
#include "plugins/frame/PluginInstanceBase.h"
#include "plugins/ztopAutoHtml/HtmlSettings.h"
#include "plugins/ztopAutoHtml/HtmlVars.h"

namespace zt {

// One loaded gallery plug-in: file events put their folder on a list, and
// when the task has been quiet the index pages and one full-size page per
// picture of every listed folder are written from the snippet files. Owned
// by the caller from afterLoad to beforeUnload; one thread at a time.
class HtmlInstance : public PluginInstanceBase {
 public:
  explicit HtmlInstance(std::string aboutText);

  int loadConfiguration(const std::string& configPath, const std::string& section,
                        CTaskConfig* task);
  int postConfigure(const std::string& configPath, const std::string& section);
  int fileEvent(const std::string& monitoredDir, const std::string& path);
  int fileRenamed(const std::string& monitoredDir, const std::string& oldPath,
                  const std::string& newPath);
  int quietEvent(const std::string& monitoredDir);

 private:
  struct Snippets {
    std::string header;
    std::string item;
    std::string footer;
    std::string fullSize;
  };

  // One folder's pages: its pictures, snippets and how they are laid out.
  struct Gallery {
    const std::vector<std::string>& pictures;
    const Snippets& snippets;
    std::string folder = {};  // ends in '/'
    int folderFd = -1;        // the open folder the pages go into (borrowed)
    std::vector<std::string> indexNames = {};
    int total = 0;
    int perRow = 1;
    int perPage = 1;
    int pages = 0;
  };

  void queueDirectory(const std::string& path);
  // Where the queued folders are kept until their pages are written: a file
  // of the task's folder, one name per section, each folder ending in NUL.
  std::string unbuiltListPath() const;
  // Writes queued_ there (removes the file once it is empty); a failure is
  // a warning, as the pages themselves are still written.
  void keepUnbuilt() const;
  void buildGalleryForDirectory(const std::string& dir, const std::string& watched);
  // The folder `dir` opened for its pages: below the watched folder by the
  // rule for writes there, else as the root of a write. An invalid owner
  // with the last error set on failure.
  os::UniqueFd openPagesFolder(const std::string& dir, const std::string& watched) const;
  // Writes the pages into the open folder `folder`, which is `dir`.
  void processFiles(const std::string& dir, int folder, const std::vector<std::string>& pictures,
                    const Snippets& snippets, HtmlVars& vars);
  // The page layout, warning of a row or page setting below 1.
  Gallery planGallery(const std::string& dir, const std::vector<std::string>& pictures,
                      const Snippets& snippets);
  void setGalleryVars(HtmlVars& vars, int total) const;
  void writeIndexPage(const Gallery& g, int page, int& picture, HtmlVars& vars);
  void writePicturePage(const Gallery& g, int picture, HtmlVars& vars);
  // The folder's pictures, sorted by path without case.
  std::vector<std::string> listPictures(const std::string& dir) const;
  std::string loadSnippet(const std::string& path) const;
  void loadFixedVars(HtmlVars& vars) const;
  // Expands `text`, saying once per folder that a bound stopped it.
  std::string expanded(std::string text, const HtmlVars& vars);
  // The file name of index page `page` (from 1).
  std::string indexPageName(int page) const;

  HtmlSettings settings_;
  std::vector<std::string> queued_;
  std::string watchedDir_;
  std::string outBase_;
  std::string outExtension_;
  bool boundNoted_ = false;
};

}  // namespace zt
