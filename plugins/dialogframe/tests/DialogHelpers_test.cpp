/*
 * Tests the dialog helpers inside a temporary folder that is made the working directory. They
 * cover checkFolder's state and status text, the one-line system error text under injected faults,
 * fullPathName's normalising, makeFieldAbsolute and its note, the network-drive offer that never
 * fires on Linux, and sample resolution of naming templates. Each test runs a table of cases. The
 * fixture clears injected faults and restores the working directory in TearDown, so neither
 * carries over to the next test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/system/LastError.h"
#include "plugins/dialogframe/DialogHelpers.h"
#include "plugins/dialogframe/tests/DialogTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/FaultInjection.h"

namespace zt {
namespace {

namespace fs = std::filesystem;

// Runs inside a fresh folder as the working directory, so that relative
// paths have a known meaning.
class DialogHelpersTest : public ::testing::Test {
 protected:
  // file.txt and folder give the cases a regular file and a directory below the working directory.
  void SetUp() override {
    saved_ = fs::current_path();
    fs::current_path(dir_.path());
    test::writeFile(dir_.file("file.txt"), "x");
    fs::create_directory(dir_.file("folder"));
  }
  void TearDown() override {
    // Clears any fault a test left armed, so the next test starts without one.
    os::clearFaults();
    fs::current_path(saved_);
  }
  std::string cwd() const { return dir_.path().string(); }

  test::TempDir dir_;
  fs::path saved_;
};

TEST_F(DialogHelpersTest, FolderCheckTellsTheStatusLine) {
  // Missing means the parent exists but the last part does not; when the parent is absent or is a
  // file, or the path is empty, the state is MissingPath.
  static const struct {
    const char* path;  // below the test folder unless absolute or empty
    FolderState state;
    const char* text;
  } kCases[] = {
      {"folder", FolderState::Directory, ""},
      {"folder/", FolderState::Directory, ""},
      {"/", FolderState::Directory, ""},
      {"file.txt", FolderState::NotADirectory, "Not a directory!"},
      {"missing", FolderState::Missing, "Directory does not exist"},
      {"folder/missing", FolderState::Missing, "Directory does not exist"},
      {"nodir/missing", FolderState::MissingPath, "Please enter a target directory"},
      {"file.txt/inner", FolderState::MissingPath, "Please enter a target directory"},
      {"", FolderState::MissingPath, "Please enter a target directory"},
  };
  for (const auto& c : kCases) {
    // Empty and absolute paths are used as written; relative ones are checked once made absolute
    // under the test folder and once again as typed.
    const std::string path =
        (c.path[0] == '\0' || c.path[0] == '/') ? std::string(c.path) : dir_.file(c.path);
    const FolderCheck check = checkFolder(path);
    EXPECT_EQ(check.state, c.state) << c.path;
    EXPECT_EQ(check.text, c.text) << c.path;
    EXPECT_EQ(check.isDirectory(), c.state == FolderState::Directory) << c.path;
    // Relative paths are checked against the working directory.
    if (c.path[0] != '\0' && c.path[0] != '/') {
      EXPECT_EQ(checkFolder(c.path).state, c.state) << c.path;
    }
  }
}

TEST_F(DialogHelpersTest, OtherFailuresShowTheSystemTextOnOneLine) {
  static const struct {
    uint32_t code;
    const char* text;
  } kCases[] = {
      {os::kErrorAccessDenied, "Error Code: 5 Description: Access is denied. "},
      {os::kErrorFileExists, "Error Code: 80 Description: The file exists. "},
  };
  for (const auto& c : kCases) {
    // A Stat fault with `code` turns the check of an existing folder into Error with the formatted
    // system text, which ends in a single blank.
    os::injectFault(os::FaultSite::Stat, c.code, 1);
    const FolderCheck check = checkFolder(dir_.file("folder"));
    EXPECT_EQ(check.state, FolderState::Error) << c.code;
    EXPECT_EQ(check.text, c.text) << c.code;
  }
  // Every system text comes out on one line without double blanks.
  static const uint32_t kCodes[] = {os::kErrorSharingViolation, os::kErrorOperationAborted, 99999};
  for (uint32_t code : kCodes) {
    // For these codes only the prefix is compared, since the description comes from the system;
    // whatever it says must stay on one line without double blanks.
    os::setLastError(code);
    const std::string text = oneLineSystemErrorText();
    EXPECT_EQ(text.find('\n'), std::string::npos) << code;
    EXPECT_EQ(text.find('\r'), std::string::npos) << code;
    EXPECT_EQ(text.find("  "), std::string::npos) << code;
    EXPECT_EQ(text.rfind("Error Code: " + std::to_string(code) + " Description: ", 0), 0u) << code;
  }
}

TEST_F(DialogHelpersTest, FullPathName) {
  // The table shows the rules: a relative path gets the working directory in front, . and ..
  // segments are resolved, doubled slashes collapse, and a trailing slash stays unless the last
  // segment is a dot. A .. above the root stays at /.
  static const struct {
    const char* path;
    const char* expected;  // "@" stands for the working directory, "^" for its parent
  } kCases[] = {
      {"", ""},
      {"target", "@/target"},
      {"target/", "@/target/"},
      {"./a/../b", "@/b"},
      {"..", "^"},
      {"/a/b/..", "/a"},
      {"/a/./b/", "/a/b/"},
      {"/a//b", "/a/b"},
      {"/a/b/.", "/a/b"},
      {"/", "/"},
      {"/..", "/"},
      {"a\\b", "@/a\\b"},  // a backslash is part of the name
      {"/T/{year}/x", "/T/{year}/x"},
  };
  for (const auto& c : kCases) {
    std::string expected = c.expected;
    // For example, "./a/../b" expects the working directory plus "/b", and ".." expects the parent
    // of the temporary folder.
    if (expected.rfind("@", 0) == 0) expected = cwd() + expected.substr(1);
    if (expected == "^") expected = dir_.path().parent_path().string();
    EXPECT_EQ(fullPathName(c.path), expected) << c.path;
  }
}

TEST_F(DialogHelpersTest, RelativeFieldBecomesAbsoluteAndTheDialogStays) {
  const char* kNote =
      "Please note that the relative path you entered has been changed to an absolute path";
  // Only a relative field changes; an absolute one keeps its case as typed, and an empty one stays
  // empty, and neither shows the note.
  static const struct {
    const char* field;
    bool changed;
    const char* after;  // "@" stands for the working directory
  } kCases[] = {
      {"folder", true, "@/folder"},
      {"folder/../folder/", true, "@/folder/"},
      {"@/folder", false, "@/folder"},
      {"@/folder/", false, "@/folder/"},
      {"/Folder/sub", false, "/Folder/sub"},  // case stays as typed
      {"", false, ""},
  };
  for (const auto& c : kCases) {
    auto expand = [&](std::string s) { return s.rfind("@", 0) == 0 ? cwd() + s.substr(1) : s; };
    std::string field = expand(c.field);
    test::ScriptedDialogPort port;
    EXPECT_EQ(makeFieldAbsolute(field, port), c.changed) << c.field;
    EXPECT_EQ(field, expand(c.after)) << c.field;
    // The note is the only thing shown, and only for a field that changed.
    EXPECT_EQ(port.texts(),
              c.changed ? std::vector<std::string>{kNote} : std::vector<std::string>{})
        << c.field;
    // A second OK finds nothing more to change.
    EXPECT_FALSE(makeFieldAbsolute(field, port)) << c.field;
  }
}

// No path names a network drive on Linux: the offer never comes.
TEST_F(DialogHelpersTest, UncOfferNeverTriggers) {
  static const char* const kPaths[] = {"/mnt/share/target", "Z:/target", "Z:\\target",
                                       "//server/share",    "relative",  ""};
  for (const char* path : kPaths) {
    std::string field = path;
    // Seeded with text, so the check below proves that networkDriveUncPath empties `unc` even when
    // it returns false.
    std::string unc = "left over";
    test::ScriptedDialogPort port;
    EXPECT_FALSE(isNetworkDrivePath(path)) << path;
    EXPECT_FALSE(networkDriveUncPath(path, unc)) << path;
    EXPECT_EQ(unc, "") << path;
    // The field stays as typed and nothing is shown, so the port sees no question.
    EXPECT_FALSE(offerUncPath(field,
                              "This directory seems to be on a network drive\n(%s)\nWould you "
                              "like to change this directory name to the UNC path?",
                              "Copying to a networked drive", port))
        << path;
    EXPECT_EQ(field, path);
    EXPECT_TRUE(port.shown.empty()) << path;
  }
}

TEST_F(DialogHelpersTest, SampleExamples) {
  // The sample for the cases marked not standard; with lowerCase set, its "File.txt" comes out as
  // "file.txt" in {filename}.
  SampleEvent upload;
  upload.file = "/MonitoredDir/Sub/File.txt";
  upload.monitoredDir = "/MonitoredDir";
  upload.lowerCase = true;
  static const struct {
    const char* templateText;
    const char* taskName;
    bool standard;
    const char* resolved;
  } kCases[] = {
      {"/T/{taskname}/{filename}", "AutoCopy", true, "/T/AutoCopy/file.txt"},
      {"/T/{relativedir}/{filetitle}.{extension}", "AutoCopy", true, "/T/subdir/sub/file.txt"},
      {"/T/{runnumber}_{eventnumber}", "AutoSort", true, "/T/721_12413"},
      {"/zips/{taskname}", "AutoZip", true, "/zips/AutoZip"},
      {"/up/{filename}", "AutoUpload", false, "/up/file.txt"},
      {"/T/{nosuchtag}", "X", true, "/T/{nosuchtag}"},
  };
  for (const auto& c : kCases) {
    // An unknown placeholder such as {nosuchtag} is left in the result as typed.
    const SampleEvent sample = c.standard ? standardSampleEvent() : upload;
    EXPECT_EQ(resolveSample(c.templateText, c.taskName, sample), c.resolved) << c.templateText;
  }
  // This file below the monitored folder "/Monitor/" gives {relativedir} "subdir/sub", as the
  // second case resolves.
  EXPECT_EQ(standardSampleEvent().file, "/Monitor/subdir/sub/file.txt");
  EXPECT_EQ(standardSampleEvent().monitoredDir, "/Monitor/");
  // exampleLine joins label and path with one blank whether or not the label already ends in one.
  EXPECT_EQ(exampleLine("Copy file.txt to file ", "/T/file.txt"),
            "Copy file.txt to file /T/file.txt");
  EXPECT_EQ(exampleLine("Compress file.txt to file", "/z/a.zip"),
            "Compress file.txt to file /z/a.zip");
}

}  // namespace
}  // namespace zt
