// An FTP task run by the staged ztrun against a real FTP server on 127.0.0.1:
// what an upload killed or stopped mid-transfer leaves on the server, and
// what the host says of it.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/FtpPeers.h"
#include "tests/support/PipedChild.h"
#include "tests/support/TempInstallation.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZtrunOutput.h"

namespace zt::test {
namespace {

namespace fs = std::filesystem;

class FtpTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(peer_.port(), 0);
    setenv("LD_LIBRARY_PATH", stageDir().c_str(), 1);
    fs::create_directories(tree_.root() / "in");
    fs::create_directories(peer_.root() + "/up");
    tree_.installProgram(stageDir() / "ztrun", "ztrun");
    fs::create_directories(tree_.inst() / "plugins");
    fs::copy_file(pluginPath("ztopAutoFtp"), tree_.inst() / "plugins" / "ztopAutoFtp.so");
  }

  // The task: every file of in/ is new at the start too.
  void writeTask(const std::map<std::string, std::string>& extra) {
    std::string text = "[Zentorra]\r\nplugin=ztopAutoFtp\r\ndirectoryToMonitor=" + in() +
                       "\r\n[ZentorraEvents]\r\nevtFileChng=0\r\n[ZentorraOther]\r\n"
                       "fireFilenewDirnewAtStart=1\r\n[mainplugin]\r\n";
    for (const auto& [key, value] : ftpTaskKeys(peer_.port(), extra))
      text += key + "=" + value + "\r\n";
    tree_.writeTaskFile(text);
  }
  std::string in() const { return (tree_.root() / "in").string(); }
  std::vector<std::string> env() const { return {"LD_LIBRARY_PATH=" + stageDir().string()}; }
  std::vector<std::string> remoteFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(peer_.root() + "/up"))
      names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  FtpPeer peer_;
  TempInstallation tree_{"ftp", TempInstallation::Seam::kNone};
};

TEST_F(FtpTaskTest, TheNextUploadOfAFileRemovesWhatAKilledOneLeft) {
  static const char* const kTempEnds[] = {".partial", ".%$%.partial"};
  const std::string content = std::string(400000, 'k') + "end";
  for (const char* tempEnd : kTempEnds) {
    SCOPED_TRACE(tempEnd);
    writeTask({{"usetempname", "1"}, {"tmpafterext", tempEnd}});
    writeFile(tree_.root() / "in" / "f.bin", content);
    {
      // The server stops reading mid-transfer, and ztrun is killed then.
      peer_.addFault("STOR", "stall 100000");
      PipedChild child({(tree_.inst() / "ztrun").string(), tree_.task()}, env());
      ASSERT_TRUE(peer_.holding(20000));
      child.kill();
      peer_.release();
    }
    const std::vector<std::string> left = remoteFiles();
    ASSERT_EQ(1u, left.size());
    EXPECT_NE("f.bin", left.front());
    // At the next start the file is new again and goes up whole.
    PipedChild child({(tree_.inst() / "ztrun").string(), tree_.task()}, env());
    ASSERT_TRUE(waitUntilWatching(child));
    EXPECT_EQ("FILENEW " + in() + "/f.bin done", nextZtrunLine(child));
    EXPECT_EQ(std::vector<std::string>{"f.bin"}, remoteFiles());
    EXPECT_TRUE(readFile(peer_.root() + "/up/f.bin") == content);
    child.kill();
    fs::remove(peer_.root() + "/up/f.bin");
  }
}

// A stop of the task in the middle of an upload: the event's line says the
// upload was cut, and the server keeps nothing of it under the final name.
TEST_F(FtpTaskTest, AStopDuringAnUploadIsNotDone) {
  writeTask({{"retries", "1"}});
  writeFile(tree_.root() / "in" / "f.bin", std::string(400000, 'k'));
  peer_.addFault("STOR", "stall 100000");
  PipedChild child({(tree_.inst() / "ztrun").string(), tree_.task()}, env());
  ASSERT_TRUE(peer_.holding(20000));
  child.signal(SIGTERM);
  std::string line;
  for (int i = 0; i < 20 && line.rfind("FILENEW ", 0) != 0; ++i) line = nextZtrunLine(child);
  peer_.release();
  EXPECT_EQ("FILENEW " + in() + "/f.bin failed (-1): Upload cut by the stop of the task, " + in() +
                "/f.bin was not sent whole",
            line);
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(std::vector<std::string>{}, remoteFiles());
}

// A lost connection asks for a later try with no error text, as the plug-in
// has noted why: the host tries again and notes no error of its own making.
TEST_F(FtpTaskTest, ALostConnectionIsTriedAgainWithNoErrorNote) {
  writeTask({{"retries", "1"}});
  writeFile(tree_.root() / "in" / "f.txt", "again");
  peer_.addFault("STOR", "drop");
  PipedChild child({(tree_.inst() / "ztrun").string(), tree_.task()}, env());
  ASSERT_TRUE(waitUntilWatching(child));
  const std::string line = "FILENEW " + in() + "/f.txt";
  EXPECT_EQ(line + " failed (6) (again in 1 s)", nextZtrunLine(child));
  EXPECT_EQ(line + " done", nextZtrunLine(child));
  EXPECT_EQ(readFile(peer_.root() + "/up/f.txt"), "again");
  // The notes reach the history at the host's next commit.
  std::string out;
  EXPECT_TRUE(eventually(
      [&] {
        runCapturingOutput({"sqlite3", "-cmd", ".timeout 10000", tree_.database(),
                            "select LVL || ':' || MESSAGE from ZTANNOT where LVL in ('E', 'W')"},
                           out);
        return out.find("Connection lost, will retry") != std::string::npos;
      },
      10000))
      << out;
  EXPECT_EQ(out.find("without giving a reason"), std::string::npos) << out;
  child.kill();
}

}  // namespace
}  // namespace zt::test
