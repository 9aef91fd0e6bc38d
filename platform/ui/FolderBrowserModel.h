#pragma once

#include <string>

#include "platform/Export.h"

namespace zt::ui {

// What the folder browser shows and allows, without any widget: the root of
// the tree, the folder selected when it opens, and for every selection the
// status text and whether OK may be pressed. Only file-system folders can be
// chosen. Owned by the dialog that shows it; one thread.
class ZT_PLATFORM_API FolderBrowserModel {
 public:
  // An empty or unusable root means the whole file system ("/"); the initial
  // folder is selected when it is a folder, else the root.
  FolderBrowserModel(std::string title, const std::string& root, const std::string& initial,
                     bool newStyle);

  const std::string& title() const { return title_; }
  const std::string& root() const { return root_; }
  const std::string& initialSelection() const { return initial_; }
  // The new style: a resizable dialog with a status line.
  bool newStyle() const { return newStyle_; }

  // The selection moved to `path` ("" when it is nothing the file system
  // knows): the status text shows the folder and OK is enabled, or the status
  // text is emptied and OK disabled.
  void select(const std::string& path);
  const std::string& selection() const { return selection_; }
  const std::string& statusText() const { return status_; }
  bool okEnabled() const { return !selection_.empty(); }

 private:
  std::string title_;
  std::string root_;
  std::string initial_;
  bool newStyle_;
  std::string selection_;
  std::string status_;
};

}  // namespace zt::ui
