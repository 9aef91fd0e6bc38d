/*
 * Checks FolderBrowserModel, which needs no widgets, on real folders in a temporary folder: a/b
 * holding file.txt, and c holding keep. The first test covers how the constructor settles the root
 * and the initial folder. The second covers how select turns a path into the selection, the status
 * text and the OK state.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/ui/FolderBrowserModel.h"
#include "tests/support/TestSupport.h"

namespace zt::ui {
namespace {

class FolderBrowserModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d_ = dir_.path().string();
    test::writeFile(dir_.path() / "a/b/file.txt", "x");
    test::writeFile(dir_.path() / "c/keep", "");
  }
  test::TempDir dir_;
  std::string d_;
};

TEST_F(FolderBrowserModelTest, RootAndInitialSelection) {
  static const struct {
    const char* root;  // relative to the temp folder; "-" for none, "/" for the top
    const char* initial;
    const char* wantRoot;
    const char* wantInitial;
  } kCases[] = {
      {"-", "-", "/", "/"},
      {"/", "-", "/", "/"},
      {"", "a/b", "", "a/b"},
      {"", "a/b/", "", "a/b"},
      {"a", "a/b", "a", "a/b"},
      {"a/", "-", "a", "a"},
      {"a", "c", "a", "a"},             // outside the root
      {"a", "a/missing", "a", "a"},     // not there
      {"a", "a/b/file.txt", "a", "a"},  // not a folder
      {"missing", "a/b", "/", "a/b"},   // an unusable root shows everything
      {"a/b/file.txt", "-", "/", "/"},
  };
  // Maps a case's names: "-" to an empty path, "/" to the top of the file system, "" to the
  // temporary folder itself, and anything else to a path under it.
  auto abs = [&](const char* rel) -> std::string {
    if (std::string(rel) == "-") return "";
    if (std::string(rel) == "/") return "/";
    return *rel ? d_ + "/" + rel : d_;
  };
  for (const auto& c : kCases) {
    // An initial folder is kept only when it is an existing folder inside the root, with a
    // trailing slash dropped; otherwise the root is used. A missing root, or a file as root, gives
    // "/".
    FolderBrowserModel model("title", abs(c.root), abs(c.initial), true);
    EXPECT_EQ(model.root(), abs(c.wantRoot)) << c.root << " " << c.initial;
    const std::string initial = abs(c.wantInitial);
    EXPECT_EQ(model.initialSelection(), initial) << c.root << " " << c.initial;
    // The initial folder is the first selection.
    EXPECT_EQ(model.selection(), initial) << c.root << " " << c.initial;
    EXPECT_EQ(model.statusText(), initial) << c.root << " " << c.initial;
    EXPECT_TRUE(model.okEnabled()) << c.root << " " << c.initial;
  }
}

TEST_F(FolderBrowserModelTest, OnlyFoldersEnableOk) {
  static const struct {
    const char* path;
    bool ok;
  } kCases[] = {
      {"a", true}, {"a/b/", true}, {"a/b/file.txt", false}, {"missing", false}, {"", false},
  };
  // Built with false as the last argument, newStyle() reports false.
  FolderBrowserModel model("t", d_, "", false);
  EXPECT_FALSE(model.newStyle());
  for (const auto& c : kCases) {
    const std::string path = *c.path ? d_ + "/" + c.path : "";
    model.select(path);
    EXPECT_EQ(model.okEnabled(), c.ok) << c.path;
    // A path that is no folder leaves both texts empty; the expected text drops a trailing slash,
    // as the model does for "a/b/".
    std::string want = c.ok ? path : "";
    if (!want.empty() && want.back() == '/') want.pop_back();
    EXPECT_EQ(model.statusText(), want) << c.path;
    EXPECT_EQ(model.selection(), want) << c.path;
  }
  // Relative names are not file-system folders of the tree.
  model.select(".");
  EXPECT_FALSE(model.okEnabled());
}

}  // namespace
}  // namespace zt::ui
