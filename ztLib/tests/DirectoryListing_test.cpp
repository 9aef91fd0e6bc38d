/*
 * Checks CDirectoryListing scans of a small temporary tree whose files hold their own relative
 * names, so their sizes are known. Scan appends full paths to the public files and folders vectors
 * and returns only that call's file count. A subclass can refuse entries through AcceptEntry and
 * paths through AcceptFile. Waits between retries go to a ListingRetries hook that records them
 * instead of sleeping.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/TestSupport.h"
#include "ztLib/DirectoryListing.h"

namespace zt {
namespace {

using Paths = std::vector<std::string>;

class DirectoryListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path().string();
    for (const char* f :
         {"b.txt", "a.TXT", "c.log", "sub1/x.txt", "sub1/deep/y.txt", "sub2/z.log", "sub2/w.txt"}) {
      // Each file's content is its relative name, so b.txt is 5 bytes and sub1/x.txt is 10, which
      // BigFilesOnly relies on.
      test::writeFile(dir_.path() / f, f);
    }
  }

  // The system's retries, their waits recorded instead of slept.
  ListingRetries recorded() {
    ListingRetries retries;
    retries.wait = [this](int ms) { waits_.push_back(ms); };
    return retries;
  }

  std::string p(const std::string& rel) const { return root_ + "/" + rel; }

  test::TempDir dir_;
  std::string root_;
  std::vector<int> waits_;
};

TEST_F(DirectoryListingTest, ScansInListingOrder) {
  static const struct {
    bool recursive;
    const char* mask;
    std::vector<const char*> files;
    std::vector<const char*> folders;
  } kCases[] = {
      {false, "", {"a.TXT", "b.txt", "c.log"}, {"sub1", "sub2"}},
      {false, "*.txt", {"a.TXT", "b.txt"}, {"sub1", "sub2"}},
      {true,
       "*.*",
       {"a.TXT", "b.txt", "c.log", "sub1/x.txt", "sub1/deep/y.txt", "sub2/w.txt", "sub2/z.log"},
       {"sub1", "sub2", "sub1/deep"}},
      {true, "*.log", {"c.log", "sub2/z.log"}, {"sub1", "sub2", "sub1/deep"}},
      {true, "nothing", {}, {"sub1", "sub2", "sub1/deep"}},
  };
  // Folders are recorded when seen in their parent, whatever the mask, so sub1/deep comes after
  // sub2, while files are gathered depth first; masks match without case, and an empty mask takes
  // every file.
  for (const auto& c : kCases) {
    CDirectoryListing listing(recorded());
    Paths files, folders;
    for (const char* f : c.files) files.push_back(p(f));
    for (const char* f : c.folders) folders.push_back(p(f));
    EXPECT_EQ(listing.Scan(root_, c.recursive, c.mask), static_cast<int>(files.size())) << c.mask;
    EXPECT_EQ(listing.files, files) << c.mask << " recursive=" << c.recursive;
    EXPECT_EQ(listing.folders, folders) << c.mask << " recursive=" << c.recursive;
  }
  EXPECT_TRUE(waits_.empty());
}

TEST_F(DirectoryListingTest, KeepsWhatEarlierScansFoundUntilCleared) {
  CDirectoryListing listing(recorded());
  // A trailing slash on the root gives the same paths, and each call counts only its own finds: 1
  // and 1 while files grows to 2.
  EXPECT_EQ(listing.Scan(root_ + "/", false, "*.log"), 1);
  EXPECT_EQ(listing.Scan(p("sub2"), false, "*.log"), 1);
  EXPECT_EQ(listing.files, (Paths{p("c.log"), p("sub2/z.log")}));
  listing.Clear();
  EXPECT_TRUE(listing.files.empty());
  EXPECT_TRUE(listing.folders.empty());
}

// Only the subclass's choice ends in the list, and only accepted files count.
class BigFilesOnly : public CDirectoryListing {
 public:
  std::vector<std::string> offered;

 protected:
  bool AcceptEntry(const os::DirectoryEntry& entry) override {
    offered.push_back(entry.name);
    // Only files matching the mask are offered, no folders; b.txt at 5 bytes is refused here, and
    // sub2/w.txt passes this test but is dropped by AcceptFile, leaving a count of 2.
    return entry.info.size > 5;
  }
  bool AcceptFile(const std::string& path) override {
    return path.find("sub2") == std::string::npos;
  }
};

TEST_F(DirectoryListingTest, SubclassesFilterEntriesAndPaths) {
  BigFilesOnly listing;
  EXPECT_EQ(listing.Scan(root_, true, "*.txt"), 2);
  EXPECT_EQ(listing.files, (Paths{p("sub1/x.txt"), p("sub1/deep/y.txt")}));
  EXPECT_EQ(listing.offered, (Paths{"a.TXT", "b.txt", "x.txt", "y.txt", "w.txt"}));
}

TEST_F(DirectoryListingTest, LinkedFoldersAreListedButNotEntered) {
  ASSERT_EQ(::symlink(root_.c_str(), p("sub1/loop").c_str()), 0);
  ASSERT_EQ(::symlink(p("b.txt").c_str(), p("sub2/linked.txt").c_str()), 0);
  CDirectoryListing listing(recorded());
  // Six matches: a, b, x, y, the linked file and w; the link back to the root is listed as a
  // folder but not entered, so the scan ends.
  EXPECT_EQ(listing.Scan(root_, true, "*.txt"), 6);
  EXPECT_EQ(listing.folders, (Paths{p("sub1"), p("sub2"), p("sub1/deep"), p("sub1/loop")}));
  EXPECT_EQ(listing.files.back(), p("sub2/w.txt"));
  EXPECT_EQ(listing.files[4], p("sub2/linked.txt"));
}

TEST_F(DirectoryListingTest, MissingFolderIsTriedFiveTimes) {
  CDirectoryListing listing(recorded());
  EXPECT_EQ(listing.Scan(p("missing"), true, ""), 0);
  // Five attempts with four 2000 ms waits between them, and nothing is listed for the missing
  // folder.
  EXPECT_EQ(waits_, (std::vector<int>{2000, 2000, 2000, 2000}));
  EXPECT_TRUE(listing.files.empty());
  EXPECT_TRUE(listing.folders.empty());
}

}  // namespace
}  // namespace zt
