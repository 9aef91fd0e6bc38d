#include "platform/ui/FolderBrowserModel.h"

#include <utility>

#include "platform/os/files/Files.h"

namespace zt::ui {

namespace {

std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool isUnder(const std::string& path, const std::string& root) {
  if (root == "/") return !path.empty() && path[0] == '/';
  return path == root || path.rfind(root + "/", 0) == 0;
}

}  // namespace

FolderBrowserModel::FolderBrowserModel(std::string title, const std::string& root,
                                       const std::string& initial, bool newStyle)
    : title_(std::move(title)), newStyle_(newStyle) {
  // A root that is no folder cannot be shown; the browser then starts at the
  // top, as the shell does for a root it cannot parse.
  const std::string r = withoutTrailingSlash(root);
  root_ = (!r.empty() && r[0] == '/' && os::isDirectory(r)) ? r : "/";
  const std::string i = withoutTrailingSlash(initial);
  initial_ = (!i.empty() && os::isDirectory(i) && isUnder(i, root_)) ? i : root_;
  select(initial_);
}

void FolderBrowserModel::select(const std::string& path) {
  const std::string p = withoutTrailingSlash(path);
  if (!p.empty() && p[0] == '/' && os::isDirectory(p)) {
    selection_ = p;
    status_ = p;
  } else {
    selection_.clear();
    status_.clear();
  }
}

}  // namespace zt::ui
