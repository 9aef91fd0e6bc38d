// A multi-plug-in task run by the staged ztrun on real files: two copy
// subtasks, the second only for text files, and the history read with the
// sqlite3 tool.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/support/PipedChild.h"
#include "tests/support/TempInstallation.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZtrunOutput.h"

namespace zt::test {
namespace {

namespace fs = std::filesystem;

void installZtrunWithCopy(TempInstallation& tree) {
  tree.installProgram(stageDir() / "ztrun", "ztrun");
  fs::create_directories(tree.inst() / "plugins");
  for (const std::string plugin : {"ztopMultiPlugin", "ztopAutoCopy"}) {
    fs::copy_file(pluginPath(plugin), tree.inst() / "plugins" / (plugin + ".so"));
  }
}

TEST(MultiTaskTest, EachSubTaskHandlesTheFilesItSelectsAndNotesUnderItsName) {
  TempInstallation tree("multi", TempInstallation::Seam::kNone);
  const fs::path root = tree.root();
  // The watched folder and both copy targets exist before the task file names them.
  for (const char* dir : {"in", "all", "texts"}) fs::create_directories(root / dir);
  installZtrunWithCopy(tree);
  const std::string in = (root / "in").string();
  // Lines end in CRLF; each subtask's section is the multi section "mainplugin" joined to its name
  // with "#", and its plug-in's own settings go in "<that section>#settings". Only "texts" has a
  // mask, so "all" takes every new file.
  tree.writeTaskFile("[Zentorra]\r\nplugin=ztopMultiPlugin\r\ndirectoryToMonitor=" + in +
                     "\r\n[ZentorraEvents]\r\nevtDirNew=0\r\n"
                     "[mainplugin]\r\nhowtorunsubs=2\r\nsubtasks=all#texts#\r\n"
                     "[mainplugin#all]\r\nfn=1\r\nfc=1\r\ndllname=ztopAutoCopy\r\n"
                     "[mainplugin#all#settings]\r\ntargetdirectory=" +
                     (root / "all").string() +
                     "\r\n[mainplugin#texts]\r\nfn=1\r\nmasks=*.txt\r\ndllname=ztopAutoCopy\r\n"
                     "[mainplugin#texts#settings]\r\ntargetdirectory=" +
                     (root / "texts").string() + "\r\n");

  PipedChild child({(tree.inst() / "ztrun").string(), tree.task()},
                   {"LD_LIBRARY_PATH=" + stageDir().string()});
  std::string line;
  // The about texts of the runner and its subtasks come first, blank lines too.
  for (int i = 0; i < 20 && line.rfind("Watching ", 0) != 0; ++i) line = nextZtrunLine(child);
  ASSERT_EQ("Watching " + in, line);
  // Each file is written only after the previous "done" line, so its events and notes come in a
  // known order, which the ORDER BY rowid check below relies on.
  writeFile(root / "in" / "report.txt", "quarterly");
  EXPECT_EQ("FILENEW " + in + "/report.txt done", nextZtrunLine(child));
  writeFile(root / "in" / "photo.jpg", "pixels");
  EXPECT_EQ("FILENEW " + in + "/photo.jpg done", nextZtrunLine(child));
  // The runner must exit with status 0 on SIGTERM; the files are checked only after wait, when no
  // subtask can still be writing.
  EXPECT_EQ(0, child.signal(SIGTERM));
  EXPECT_EQ(0, child.wait());

  EXPECT_EQ("quarterly", readFile(root / "all" / "report.txt"));
  EXPECT_EQ("pixels", readFile(root / "all" / "photo.jpg"));
  EXPECT_EQ("quarterly", readFile(root / "texts" / "report.txt"));
  // photo.jpg does not match the *.txt mask of "texts".
  EXPECT_FALSE(fs::exists(root / "texts" / "photo.jpg"));

  std::string rows;
  // Keeps only the notes containing " copied to " and cuts each message up to and including its
  // first colon, which leaves the subtask name, such as "all:". sqlite3 prints each row as
  // filename|prefix.
  ASSERT_EQ(0, runCapturingOutput(
                   {"sqlite3", tree.database(),
                    "SELECT e.filename, substr(a.message, 1, instr(a.message, ':')) FROM " +
                        wholeNotes("ZTANNOT") +
                        " a JOIN ztevents e ON e.id = a.events_id WHERE a.message LIKE "
                        "'% copied to %' ORDER BY a.rowid"},
                   rows))
      << rows;
  // report.txt is noted by "all" and then "texts", and photo.jpg only by "all", in the order the
  // subtasks are listed.
  EXPECT_EQ(in + "/report.txt|all:\n" + in + "/report.txt|texts:\n" + in + "/photo.jpg|all:\n",
            rows);
  // The subtasks' copies stay in the task's cache, its own user's alone.
  EXPECT_EQ(fs::perms::owner_all, fs::status(tree.taskDir() / "dllcache").permissions());
  EXPECT_TRUE(fs::exists(tree.taskDir() / "dllcache" / "step_1.so"));
}

// Both copy targets lie inside the watched folder, so every copy a subtask makes is itself a new
// file where the runner looks.
TEST(MultiTaskTest, CopiesOfEverySubTaskIntoTheWatchedFolderAreNotCopiedAgain) {
  TempInstallation tree("multi", TempInstallation::Seam::kNone);
  const fs::path root = tree.root();
  const fs::path in = root / "in";
  for (const char* dir : {"one", "two"}) fs::create_directories(in / dir);
  installZtrunWithCopy(tree);
  tree.writeTaskFile("[Zentorra]\r\nplugin=ztopMultiPlugin\r\ndirectoryToMonitor=" + in.string() +
                     "\r\n[ZentorraEvents]\r\nevtDirNew=0\r\n"
                     "[mainplugin]\r\nhowtorunsubs=2\r\nsubtasks=one#two#\r\n"
                     "[mainplugin#one]\r\nfn=1\r\nfc=1\r\ndllname=ztopAutoCopy\r\n"
                     "[mainplugin#one#settings]\r\ntargetdirectory=" +
                     (in / "one").string() +
                     "\r\n[mainplugin#two]\r\nfn=1\r\nfc=1\r\ndllname=ztopAutoCopy\r\n"
                     "[mainplugin#two#settings]\r\ntargetdirectory=" +
                     (in / "two").string() + "\r\n");

  PipedChild child({(tree.inst() / "ztrun").string(), tree.task()},
                   {"LD_LIBRARY_PATH=" + stageDir().string()});
  ASSERT_TRUE(waitUntilWatching(child));
  writeFile(in / "a.txt", "first");
  // Only the copy into the folder the host watches still comes back, and it
  // goes no further.
  EXPECT_EQ("FILENEW " + (in / "a.txt").string() + " done", nextZtrunLine(child));
  // No line is expected for in/two/a.txt, and the next line read must belong to b.txt.
  EXPECT_EQ("FILENEW " + (in / "one" / "a.txt").string() + " done", nextZtrunLine(child));
  writeFile(in / "b.txt", "second");
  EXPECT_EQ("FILENEW " + (in / "b.txt").string() + " done", nextZtrunLine(child));
  EXPECT_EQ(0, child.signal(SIGTERM));
  EXPECT_EQ(0, child.wait());

  for (const char* dir : {"one", "two"}) {
    EXPECT_EQ("first", readFile(in / dir / "a.txt"));
    EXPECT_EQ("second", readFile(in / dir / "b.txt"));
    // Exactly two entries per target (a.txt and b.txt) prove that no copy was copied again, not
    // even as a nested folder.
    EXPECT_EQ(2, std::distance(fs::directory_iterator(in / dir), fs::directory_iterator())) << dir;
  }
}

// Every plug-in that says it can run as a subtask does, from the stage tree
// as installed and with no library path set: each copy in the task's cache
// finds the libraries its plug-in finds in the plug-ins folder (the image
// layer of the thumbnails, the PDF layer of printing).
TEST(MultiTaskTest, EveryPlugInThatRunsUnderTheRunnerLoadsAndRunsAsASubTask) {
  TempInstallation tree("multiall", TempInstallation::Seam::kNone);
  const fs::path root = tree.root();
  const std::string in = (root / "in").string();
  fs::create_directories(in);
  const auto out = [&](const char* name) {
    fs::create_directories(root / "out" / name);
    return (root / "out" / name).string();
  };
  // Peers that are not there (port 1 refuses at once): those subtasks fail
  // their event, which the run mode passes over.
  static const struct {
    const char* name;
    const char* plugin;
  } kSubTasks[] = {
      {"copy", "ztopAutoCopy"},   {"rename", "ztopAutoRename"},   {"zip", "ztopAutoZip"},
      {"unzip", "ztopAutoUnzip"}, {"ftp", "ztopAutoFtp"},         {"s3", "ztopUploadS3"},
      {"email", "ztopAutoEmail"}, {"launch", "ztopAutoLaunch"},   {"thumb", "ztopAutoThumb"},
      {"print", "ztopPrintPDF"},  {"oldest", "ztopRemoveOldest"}, {"delete", "ztopAutoDelete"},
  };
  // settings.at throws for a name missing here, so this map and kSubTasks must list the same
  // names.
  const std::map<std::string, std::string> settings = {
      {"copy", "targetdirectory=" + out("copy")},
      {"rename", "targetfilename=" + out("rename") + "/{filename}"},
      {"zip", "TARGETDIR=" + out("zip")},
      {"unzip", "unzipdir=" + out("unzip")},
      {"ftp", "server=127.0.0.1\r\nport=1\r\nuserid=demo\r\npassword=demo\r\nbasedir=/in"},
      {"s3",
       "awsAccess=S3RVER\r\nawsSecret=S3RVER\r\nbucket=demo\r\nssl=0\r\n"
       "awsEndPoint=127.0.0.1:1\r\npath={filename}"},
      {"email", "email=TO:<ops@example.org>"},
      {"launch", "exe=/bin/cp\r\nparam=~!@%ZT_FILE%~!@ " + out("launch") + "/"},
      {"thumb", "targetdir=" + out("thumb")},
      {"print", "printer=PDF_File"},
      {"oldest", "numFilesToKeep=10"},
      {"delete", "removeFolders=0"},
  };
  std::string names;
  std::string sections;
  // Builds the list "copy#rename#...#delete#" and one section pair per subtask.
  for (const auto& s : kSubTasks) {
    names += std::string(s.name) + "#";
    sections += std::string("[mainplugin#") + s.name + "]\r\nfn=1\r\nmasks=*." + s.name +
                "\r\ndllname=" + s.plugin + "\r\n[mainplugin#" + s.name + "#settings]\r\n" +
                settings.at(s.name) + "\r\n";
  }
  tree.writeTaskFile("[Zentorra]\r\nplugin=ztopMultiPlugin\r\ndirectoryToMonitor=" + in +
                     "\r\n[ZentorraEvents]\r\nevtFileChng=0\r\nevtDirNew=0\r\n"
                     "[mainplugin]\r\nhowtorunsubs=2\r\nsubtasks=" +
                     names + "\r\n" + sections);

  // LD_LIBRARY_PATH is set empty, not left unset, and CUPS_SERVER names a socket path under root
  // that is never made.
  PipedChild child(
      {(stageDir() / "ztrun").string(), "--config-dir", tree.cfg().string(), tree.task()},
      {"LD_LIBRARY_PATH=", "CUPS_SERVER=" + (root / "no-cupsd.sock").string()});
  // Each subtask's about text comes first.
  std::vector<std::string> before;
  // Up to 100 lines, because each of the twelve subtasks prints its about text first.
  for (int i = 0; i < 100 && (before.empty() || before.back().rfind("Watching ", 0) != 0); ++i) {
    before.push_back(nextZtrunLine(child));
  }
  ASSERT_EQ("Watching " + in, before.back()) << ::testing::PrintToString(before);
  for (const auto& s : kSubTasks) {
    const std::string file = in + "/f." + s.name;
    writeFile(file, "data");
    // The subtasks whose peers are missing note errors; the zip plug-in
    // shows its progress.
    std::string line;
    // Up to five lines of errors or progress may come before the FILENEW line.
    for (int i = 0; i < 5 && line.rfind("FILENEW ", 0) != 0; ++i) line = nextZtrunLine(child);
    // rfind with position 0 returns 0 only when the line begins with the expected text, so
    // trailing text after "done" is accepted.
    EXPECT_EQ(0u, line.rfind("FILENEW " + file + " done", 0)) << s.plugin << ": " << line;
  }
  EXPECT_EQ(0, child.signal(SIGTERM));
  EXPECT_EQ(0, child.wait());

  // Each subtask was called and came back, under its own name.
  for (const auto& s : kSubTasks) {
    std::string rows;
    ASSERT_EQ(0, runCapturingOutput(
                     {"sqlite3", tree.database(),
                      "SELECT a.message FROM " + wholeNotes("ZTANNOT") +
                          " a JOIN ztevents e ON e.id = a.events_id WHERE e.filename = '" + in +
                          "/f." + s.name + "' AND a.message LIKE '%=====%' ORDER BY a.rowid"},
                     rows))
        << rows;
    // Only the first marker carries the "<name>: " prefix; both markers must be there and nothing
    // else with "=====" in it.
    EXPECT_EQ(std::string(s.name) +
                  ": ===== Calling FILENEW for SubTask =====\n===== SubTask done =====\n",
              rows)
        << s.plugin;
  }
  // Only copy, launch (which ran /bin/cp into out/launch) and delete leave results that can be
  // checked without a live peer.
  EXPECT_EQ("data", readFile(root / "out" / "copy" / "f.copy"));
  EXPECT_EQ("data", readFile(root / "out" / "launch" / "f.launch"));
  EXPECT_FALSE(fs::exists(in + "/f.delete"));
}

}  // namespace
}  // namespace zt::test
