// Dialogs 1000, 1002 and 1003 on a real task file with a scripted port; the
// server browse against real FTP and SFTP servers on 127.0.0.1 (pyftpdlib,
// paramiko); the views offscreen.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/os/files/Profile.h"
#include "platform/ui/Ui.h"
#include "plugins/dialogframe/tests/DialogTestSupport.h"
#include "plugins/ztopAutoFtp/FtpConnection.h"
#include "plugins/ztopAutoFtp/FtpDlg.h"
#include "plugins/ztopAutoFtp/FtpInstance.h"
#include "plugins/ztopAutoFtp/FtpView.h"
#include "tests/support/FtpPeers.h"
#include "tests/support/TempInstallation.h"
#include "tests/support/TestSupport.h"
#include "ztLib/PasswordScrambler.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using ui::findControl;

// The task file's section that every dialog here reads and writes; the proxy dialog keeps its keys
// in a second section named after it with "-proxy" appended.
constexpr char kSection[] = "ztopAutoFtp";

// Each test gets a fresh temporary installation with its task file, one instance whose connection
// the dialogs browse through, and a scripted port that records beeps, messages, browse titles and
// starts, and help pages, and answers questions from its queue.
class FtpDlgTest : public ::testing::Test {
 protected:
  // A new DialogSettings on each call, so a model built after writeTask reads what writeTask just
  // put in the file.
  DialogSettings settings() const { return DialogSettings(file_, kSection); }
  // Replaces the whole task file, so keys from an earlier call are gone; each key in `keys` must
  // end with its own newline.
  void writeTask(const std::string& keys) {
    test::writeFile(file_, std::string("[") + kSection + "]\n" + keys);
  }
  // The "(missing)" default tells an absent key apart from one stored empty.
  std::string stored(const char* key, const std::string& section = kSection) const {
    return os::getProfileString(file_, section, key, "(missing)");
  }
  // The task keys of the server browse to `peer`'s "/", as the peer's user.
  void writeServer(int port, const std::string& extra = "") {
    // The first of two equal keys counts: `extra` goes first.
    writeTask(extra + "server=127.0.0.1\nport=" + std::to_string(port) +
              "\nuserid=uploader\npassword=s3cr3t pw\nbasedir=/\n");
  }

  // Members are built in declaration order, and file_ takes its path from installation_, so
  // installation_ has to stay above it.
  test::TempInstallation installation_;
  std::string file_ = installation_.taskFile();
  FtpInstance instance_{"ztopAutoFtp test"};
  test::ScriptedDialogPort port_;
};

// Each key missing from the section gets the dialog's own default; then the stored keys are read
// back, the password unscrambled.
TEST_F(FtpDlgTest, StartsFromTheStoredKeysWithTheDialogsOwnDefaults) {
  writeTask("");
  CFtpDlg fresh(settings(), instance_.connection(), port_);
  // The uploads keep the connection when the key is missing; the dialog
  // shows it off.
  EXPECT_FALSE(fresh.settings.keepConnection);
  EXPECT_TRUE(fresh.settings.passive);
  EXPECT_TRUE(fresh.settings.strictHost);
  // retryIndex is the position of the stored connect count in the list of offered values; a
  // missing key gives position 0.
  EXPECT_EQ(fresh.retryIndex(), 0);
  EXPECT_EQ(fresh.settings.keepAlive, 2);
  EXPECT_EQ(fresh.settings.baseDir, "/");
  EXPECT_EQ(fresh.settings.port, "21");

  // The password is stored scrambled with the upload key, so the test builds it with the same
  // scrambler the dialog reads with.
  writeTask("passive=0\nretryconnect=25\ndeleteafterupload=1\nmoveafterupload=1\npassword=" +
            scramblePassword("pa ss", getUploadScramblingKey()) + "\n");
  CFtpDlg dlg(settings(), instance_.connection(), port_);
  EXPECT_FALSE(dlg.settings.strictHost);
  // 25 is the fourth offered value, so its index is 3.
  EXPECT_EQ(dlg.retryIndex(), 3);
  // Move wins when both are set.
  EXPECT_TRUE(dlg.settings.moveAfterUpload);
  EXPECT_FALSE(dlg.settings.deleteAfterUpload);
  EXPECT_EQ(dlg.settings.password, "pa ss");

  writeTask("retryconnect=7\n");
  // 7 is not one of the offered values, so no entry is selected and the index is -1.
  EXPECT_EQ(CFtpDlg(settings(), instance_.connection(), port_).retryIndex(), -1);
}

// The click and change handlers keep the dependent controls in step; each case sets a field as the
// view would, then calls the handler.
TEST_F(FtpDlgTest, ControlRules) {
  writeTask("");
  CFtpDlg dlg(settings(), instance_.connection(), port_);
  static const struct {
    int protocol;
    const char* port;
  } kPorts[] = {{3, "990"}, {0, "21"}, {1, "22"}, {2, "990"}, {4, "990"}};
  for (const auto& c : kPorts) {
    dlg.settings.protocol = c.protocol;
    dlg.protocolChanged();
    EXPECT_EQ(dlg.settings.port, c.port) << c.protocol;
  }

  // Turning passive off both clears strict host and disables it; turning passive on enables it
  // again.
  dlg.settings.passive = false;
  dlg.passiveClicked();
  EXPECT_FALSE(dlg.settings.strictHost);
  EXPECT_FALSE(dlg.strictHostEnabled());
  dlg.settings.passive = true;
  dlg.passiveClicked();
  EXPECT_TRUE(dlg.strictHostEnabled());

  // Delete and move after upload exclude each other: the handler of the one just checked clears
  // the other, and delete also disables the move-target controls.
  dlg.settings.deleteAfterUpload = true;
  dlg.deleteClicked();
  EXPECT_FALSE(dlg.moveControlsEnabled());
  dlg.settings.moveAfterUpload = true;
  dlg.moveClicked();
  EXPECT_FALSE(dlg.settings.deleteAfterUpload);
  EXPECT_TRUE(dlg.moveControlsEnabled());
  dlg.settings.deleteAfterUpload = true;
  dlg.deleteClicked();
  EXPECT_FALSE(dlg.settings.moveAfterUpload);

  // The automatic-mode note shows only for transfer mode 2.
  EXPECT_FALSE(dlg.autoNoteVisible());
  dlg.settings.transferMode = 2;
  EXPECT_TRUE(dlg.autoNoteVisible());

  // Dynamic naming changes the label to "Remote File", enables the tag button and disables folder
  // creation, since the field then names a file.
  EXPECT_EQ(dlg.baseDirLabel(), "Base directory");
  EXPECT_FALSE(dlg.baseDirTagEnabled());
  EXPECT_TRUE(dlg.createDirsEnabled());
  dlg.settings.dynaName = true;
  dlg.dynaNameClicked();
  EXPECT_EQ(dlg.baseDirLabel(), "Remote File");
  EXPECT_TRUE(dlg.baseDirTagEnabled());
  EXPECT_FALSE(dlg.createDirsEnabled());
  // texts() gives every message shown through the port, in order; switching dynamic naming on
  // shows exactly one.
  EXPECT_EQ(port_.texts(), std::vector<std::string>{
                               "If you use dynamic naming you must enter the FILE name on the "
                               "server, not the DIRECTORY name.\nTo use the name of the local "
                               "file, make sure the Remote File field ends with {filename}."});
  // Switching it off says nothing.
  dlg.settings.dynaName = false;
  dlg.dynaNameClicked();
  EXPECT_EQ(port_.shown.size(), 1u);
}

// The previews use the fixed sample /MonitoredDir/Sub/File.txt. Without dynamic naming the upload
// preview is empty. With {taskname} giving "AutoUpload", {relativedir} "Sub" and {filename}
// "File.txt", makelower lowers only the parts taken from the local file.
TEST_F(FtpDlgTest, PreviewsOfTheUploadAndMoveTargets) {
  writeTask("");
  CFtpDlg dlg(settings(), instance_.connection(), port_);
  static const struct {
    bool dynaName;
    bool lower;
    const char* baseDir;
    const char* preview;
  } kUploads[] = {
      {false, true, "/up/{filename}", ""},
      {true, false, "/up/{taskname}/{relativedir}/{filename}",
       "Upload /MonitoredDir/Sub/File.txt to /up/AutoUpload/Sub/File.txt"},
      {true, true, "/up/{relativedir}/{filename}",
       "Upload /MonitoredDir/Sub/File.txt to /up/sub/file.txt"},
      // "\" is a separator on the server, and no level is empty.
      {true, false, "/up\\\\{runnumber}//{eventnumber}-{filetitle}",
       "Upload /MonitoredDir/Sub/File.txt to /up/721/12413-File"},
  };
  // In the last case the C++ text "/up\\\\" holds two backslashes; both count as separators and
  // the empty levels are dropped, so with {runnumber} 721, {eventnumber} 12413 and {filetitle}
  // "File" the result is /up/721/12413-File.
  for (const auto& c : kUploads) {
    dlg.settings.dynaName = c.dynaName;
    dlg.settings.makeLower = c.lower;
    dlg.settings.baseDir = c.baseDir;
    EXPECT_EQ(dlg.uploadPreview(), c.preview) << c.baseDir;
  }
  // The move preview stays empty until move after upload is on; then "//" collapses and the same
  // tags apply.
  dlg.settings.makeLower = false;
  dlg.settings.moveTo = "/done//{relativedir}/{filename}";
  EXPECT_EQ(dlg.movePreview(), "");
  dlg.settings.moveAfterUpload = true;
  EXPECT_EQ(dlg.movePreview(), "Move /MonitoredDir/Sub/File.txt to /done/Sub/File.txt");
}

// The browse replaces only the part of the move target before its first tag.
// "/old/{year}/{filename}" starts the browse at "/old/" and, with "/new" chosen, becomes
// "/new/{year}/{filename}"; a chosen folder's trailing "/" is not doubled, and a target with no
// tag starts at its whole value and gets "/{filename}" appended.
TEST_F(FtpDlgTest, MoveTargetBrowseKeepsTheTags) {
  writeTask("");
  CFtpDlg dlg(settings(), instance_.connection(), port_);
  static const struct {
    const char* before;
    const char* chosen;
    const char* after;
    const char* start;
  } kCases[] = {
      {"/old/{year}/{filename}", "/new", "/new/{year}/{filename}", "/old/"},
      {"/old/{year}", "/new/", "/new/{year}", "/old/"},
      {"/old/plain", "/new", "/new/{filename}", "/old/plain"},
      {"", "/new", "/new/{filename}", ""},
  };
  for (const auto& c : kCases) {
    dlg.settings.moveTo = c.before;
    port_.folders = {c.chosen};
    EXPECT_TRUE(dlg.browseMoveTarget());
    EXPECT_EQ(dlg.settings.moveTo, c.after) << c.before;
    EXPECT_EQ(port_.browseStarts.back(), c.start) << c.before;
  }
  // Each browse shows the same title, checked once on the last recorded one.
  EXPECT_EQ(port_.browseTitles.back(), "Select a directory to move files to");
  // An empty folder from the browse counts as Cancel: false is returned and the target keeps its
  // last value.
  port_.folders = {""};
  EXPECT_FALSE(dlg.browseMoveTarget());
  EXPECT_EQ(dlg.settings.moveTo, "/new/{filename}");
}

// accept() stops at the first failed check and then leaves the file byte for byte as it was. No
// server only beeps; an empty base directory gets a message; a dynamic name or move target without
// {filename} or {filetitle} asks a question, and "no" keeps the dialog open.
TEST_F(FtpDlgTest, OkChecksInOrderAndWritesNothingOnAFailedOne) {
  static const struct {
    const char* keys;
    std::vector<bool> answers;
    int beeps;
    std::vector<std::string> texts;
    bool closes;
  } kCases[] = {
      {"basedir=\n", {}, 1, {}, false},
      {"server=s\nbasedir=\n", {}, 0, {"Please select a Base directory for your uploads."}, false},
      {"server=s\ndynaname=1\nbasedir=/up/\n",
       {false},
       0,
       {"You have selected Dynamic Naming but did not use the tags {filename} or "
        "{filetitle}.\nPlease note that you should enter the name of the FILE on the "
        "server,\nnot the name of a directory!\n\nDo you want to continue and use\n/up/\n as "
        "the dynamic file name on the server?"},
       false},
      {"server=s\ndynaname=1\nbasedir=/up/{filetitle}.x\nmoveafterupload=1\nmovetoafterupload=/d/"
       "\n",
       {false},
       0,
       {"The target where you want to move files to does not have the tags {filename} or "
        "{filetitle}.\nPlease note that you should enter the name of the new FILE in the target "
        "directory,\nfor example /Uploads/{filename}\n\nDo you want to continue and use\n/d/\n "
        "as the target filename?"},
       false},
      {"server=s\ndynaname=1\nbasedir=/up/\nmoveafterupload=1\nmovetoafterupload=/d/\n",
       {true, true},
       0,
       {"(dynamic name)", "(move target)"},
       true},
  };
  // Each case rewrites the file and starts a new port, so beeps, messages and answers count for
  // that case alone.
  for (const auto& c : kCases) {
    writeTask(c.keys);
    const std::string before = test::readFile(file_);
    port_ = test::ScriptedDialogPort();
    // Answers are taken in order by the questions asked; the last case answers yes to both and so
    // closes.
    port_.answers.assign(c.answers.begin(), c.answers.end());
    CFtpDlg dlg(settings(), instance_.connection(), port_);
    EXPECT_EQ(dlg.accept(), c.closes) << c.keys;
    EXPECT_EQ(port_.beeps, c.beeps) << c.keys;
    // When the dialog closes only the number of messages is compared, and the file must have
    // changed.
    if (c.closes) {
      EXPECT_EQ(port_.shown.size(), c.texts.size()) << c.keys;
      EXPECT_NE(test::readFile(file_), before);
    } else {
      EXPECT_EQ(port_.texts(), c.texts) << c.keys;
      EXPECT_EQ(test::readFile(file_), before) << c.keys;
    }
  }
}

// With no task written every field starts at its default; accept() then writes all keys in a fixed
// order with CRLF line ends, the password last among the connection keys but before port, server
// and user.
TEST_F(FtpDlgTest, OkWritesTheKeysInOrder) {
  CFtpDlg dlg(settings(), instance_.connection(), port_);
  dlg.settings.enableCcc = true;
  dlg.settings.retryConnect = -1;
  dlg.settings.server = "ftp.example.net";
  dlg.settings.user = "me";
  dlg.settings.password = "pw";
  dlg.settings.protocol = 1;
  dlg.settings.port = "22";
  ASSERT_TRUE(dlg.accept());
  // CCC is off for SFTP; no selected connect count is written as -1.
  const std::string scrambled = stored("password");
  EXPECT_EQ(test::readFile(file_),
            "[ztopAutoFtp]\r\ncreatedirs=1\r\nmakelower=1\r\npassive=1\r\nstrictHost=1\r\n"
            "ftpdebug=0\r\nkeepconnection=0\r\nforcetls=0\r\nkeepalive=2\r\n"
            "deleteafterupload=0\r\nmoveafterupload=0\r\nmovetoafterupload=\r\n"
            "usetempname=0\r\ndynaname=0\r\nenableccc=0\r\nallowresume=0\r\nprotocol=1\r\n"
            "xfermode=0\r\nbasedir=/\r\npassword=" +
                scrambled +
                "\r\nport=22\r\nserver=ftp.example.net\r\nuserid=me\r\nretryconnect=-1\r\n");
  // A stored scrambled password starts with '!', and unscrambling with the upload key gives the
  // typed value again.
  EXPECT_EQ(scrambled.front(), '!');
  EXPECT_EQ(unscramblePassword(scrambled, getUploadScramblingKey()), "pw");

  // FTPS keeps CCC as set; the selected connect count is written.
  dlg.settings.protocol = 3;
  dlg.settings.enableCcc = true;
  dlg.settings.retryConnect = CFtpDlg::retryValues()[4];
  ASSERT_TRUE(dlg.accept());
  EXPECT_EQ(stored("enableccc"), "1");
  EXPECT_EQ(stored("retryconnect"), "999");
}

// A stored task confirmed with OK is written back byte for byte, the keys
// the dialog does not show and the proxy's section included.
TEST_F(FtpDlgTest, OkWritesAStoredTaskBackAsItWas) {
  // Every key in the order accept() writes them, plus ftpTimeout, which no control shows, and the
  // proxy section after the main one.
  const std::string task =
      std::string("[") + kSection +
      "]\r\ncreatedirs=0\r\nmakelower=0\r\npassive=1\r\nstrictHost=0\r\nftpdebug=1\r\n"
      "keepconnection=1\r\nforcetls=1\r\nkeepalive=1\r\ndeleteafterupload=0\r\n"
      "moveafterupload=1\r\nmovetoafterupload=/done/{filename}\r\nusetempname=1\r\n"
      "dynaname=1\r\nenableccc=1\r\nallowresume=1\r\nprotocol=3\r\nxfermode=2\r\n"
      "basedir=/up/{filename}\r\npassword=" +
      scramblePassword("pw", getUploadScramblingKey()) +
      "\r\nport=990\r\nserver=ftp.example.net\r\nuserid=me\r\nretryconnect=25\r\n"
      "ftpTimeout=60\r\n[" +
      kSection + "-proxy]\r\nproxy=2\r\nhost=proxy.lan\r\n";
  test::writeFile(file_, task);
  CFtpDlg dlg(settings(), instance_.connection(), port_);
  ASSERT_TRUE(dlg.accept()) << testing::PrintToString(port_.texts());
  // The whole file is compared, so key order, CRLF line ends, the unknown key, the proxy section
  // and the scrambled password must all come back unchanged.
  EXPECT_EQ(test::readFile(file_), task);
}

// Proxy type 0 disables the fields. A non-zero type writes exactly five keys to the proxy section;
// setting 0 again removes that section while the main section keeps its keys.
TEST_F(FtpDlgTest, ProxyDialogWritesFiveKeysOrRemovesTheSection) {
  writeTask("server=s\n");
  CFtpProxyDlg none(settings());
  EXPECT_EQ(none.type, 0);
  EXPECT_FALSE(none.fieldsEnabled());
  none.type = 3;
  none.host = "proxy.lan";
  none.port = "3128";
  none.user = "pu";
  none.password = "pp";
  ASSERT_TRUE(none.accept());
  const std::string section = std::string(kSection) + "-proxy";
  EXPECT_EQ(os::getProfileSection(file_, section).size(), 5u);
  EXPECT_EQ(stored("proxy", section), "3");
  EXPECT_EQ(stored("host", section), "proxy.lan");
  EXPECT_EQ(stored("port", section), "3128");
  EXPECT_EQ(stored("user", section), "pu");
  // The proxy password is scrambled like the server's: '!' first, and the upload key gets it back.
  EXPECT_EQ(unscramblePassword(stored("password", section), getUploadScramblingKey()), "pp");
  EXPECT_EQ(stored("password", section).front(), '!');

  // A new model reads the section back, the password unscrambled.
  CFtpProxyDlg again(settings());
  EXPECT_EQ(again.type, 3);
  EXPECT_EQ(again.password, "pp");
  EXPECT_EQ(again.host, "proxy.lan");
  again.type = 0;
  ASSERT_TRUE(again.accept());
  EXPECT_EQ(os::getProfileSectionNames(file_), std::vector<std::string>{kSection});
  EXPECT_EQ(stored("server"), "s");
}

// Folder names of the browse: folders only, sorted without case, ".." first.
TEST_F(FtpDlgTest, BrowsesTheServersFoldersAndKeepsTheDynamicTail) {
  // A real FTP server holding folders and files; the browse must list only the folders.
  test::FtpPeer peer;
  ASSERT_GT(peer.port(), 0);
  for (const char* dir : {"up/2026", "up/Zeta", "up/alpha", "up/two words", "other"})
    fs::create_directories(peer.root() + "/" + dir);
  test::writeFile(peer.root() + "/up/file.txt", "x");
  test::writeFile(peer.root() + "/readme", "x");
  // The browse starts at the base directory's part before its first tag, here "/up/", and keeps
  // "{year}/{filename}" as the tail.
  writeServer(peer.port(), "dynaname=1\nbasedir=/up/{year}/{filename}\n");
  CFtpDlg dlg(settings(), instance_.connection(), port_);
  // What the view's cursor is told: each wait cursor shown goes again.
  std::string cursor;
  // Every show and hide of the wait cursor is appended as "+" or "-", so unbalanced pairs show in
  // the string.
  CBusyCursor::setDisplay([&cursor](bool busy) { cursor += busy ? "+" : "-"; });
  std::vector<std::vector<std::string>> seen;
  std::vector<std::string> paths;
  int busyWhileShown = -1;
  // browseServer calls this function instead of showing the list; its return value plays the part
  // of OK or Cancel, and OK writes the chosen path plus the tail into the base directory.
  const bool changed = dlg.browseServer([&](CFtpBrowseDlg& browser) {
    // Read while the list is "shown": the wait cursor must be gone by then.
    busyWhileShown = CBusyCursor::count();
    browser.start();
    paths.push_back(browser.path());
    // The sort ignores case, so "Zeta" comes after "two words"; files such as file.txt are left
    // out.
    seen.push_back(browser.names());
    browser.open("..");
    paths.push_back(browser.path());
    seen.push_back(browser.names());
    // Not above "/".
    browser.open("..");
    paths.push_back(browser.path());
    browser.open("up");
    browser.open("two words");
    paths.push_back(browser.path());
    seen.push_back(browser.names());
    return true;
  });
  EXPECT_TRUE(changed) << testing::PrintToString(port_.texts());
  EXPECT_EQ(port_.texts(), std::vector<std::string>{});
  EXPECT_EQ(paths, (std::vector<std::string>{"/up/", "/", "/", "/up/two words/"}));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], (std::vector<std::string>{"..", "2026", "alpha", "two words", "Zeta"}));
  EXPECT_EQ(seen[1], (std::vector<std::string>{"..", "other", "up"}));
  // "two words" has no folders, so only ".." remains.
  EXPECT_EQ(seen[2], std::vector<std::string>{".."});
  // The chosen "/up/two words/" replaces "/up/" in front of the kept tail.
  EXPECT_EQ(dlg.settings.baseDir, "/up/two words/{year}/{filename}");
  // The wait cursor shows while the server is asked, not while the folder
  // list waits for the user.
  EXPECT_EQ(busyWhileShown, 0);
  EXPECT_EQ(CBusyCursor::count(), 0);
  // The connect and the four listings.
  EXPECT_EQ(cursor, "+-+-+-+-+-");
  CBusyCursor::setDisplay({});
  // The browse logs off once the list is closed.
  EXPECT_NE(peer.commands().find("QUIT"), std::string::npos) << peer.commands();

  // An empty start path starts at the server's current folder; Cancel
  // changes nothing.
  dlg.settings.dynaName = false;
  dlg.settings.baseDir = "";
  EXPECT_FALSE(dlg.browseServer([&](CFtpBrowseDlg& browser) {
    browser.start();
    paths.push_back(browser.path());
    return false;
  }));
  EXPECT_EQ(paths.back(), "/");
  EXPECT_EQ(dlg.settings.baseDir, "");

  // A folder that cannot be listed gives "/".
  dlg.settings.baseDir = "/missing/";
  EXPECT_TRUE(dlg.browseServer([&](CFtpBrowseDlg& browser) {
    browser.start();
    paths.push_back(browser.path());
    return true;
  }));
  EXPECT_EQ(paths.back(), "/");
  EXPECT_EQ(dlg.settings.baseDir, "/");
}

// The same browse over SFTP (protocol 1) with strict host checking off; the file a.txt is left out
// and the folders sort by name.
TEST_F(FtpDlgTest, BrowsesAnSftpServer) {
  test::SftpPeer peer;
  ASSERT_GT(peer.port(), 0);
  fs::create_directories(peer.root() + "/in box");
  fs::create_directories(peer.root() + "/b");
  test::writeFile(peer.root() + "/a.txt", "x");
  writeServer(peer.port(), "protocol=1\nstrictHost=0\n");
  CFtpDlg dlg(settings(), instance_.connection(), port_);
  std::vector<std::string> names;
  EXPECT_TRUE(dlg.browseServer([&](CFtpBrowseDlg& browser) {
    browser.start();
    names = browser.names();
    return true;
  })) << testing::PrintToString(port_.texts());
  EXPECT_EQ(names, (std::vector<std::string>{"..", "b", "in box"}));
}

// The browse takes the proxy as the uploads do: "FTP (open)", "FTP (user)"
// and the last type are the component's 100, 101 and 102.
TEST_F(FtpDlgTest, BrowseUsesTheUploadsProxyTypes) {
  // Stored proxy types 7, 8 and 9 become the component's FTP open, user and other types; 6 becomes
  // the site type. Each is set on the component, yet the browse turns all four down with one
  // message.
  static const struct {
    int stored;
    ftp::ProxyType type;
  } kCases[] = {{7, ftp::ProxyType::kFtpOpen},
                {8, ftp::ProxyType::kFtpUser},
                {9, ftp::ProxyType::kFtpOther},
                {6, ftp::ProxyType::kFtpSite}};
  for (const auto& c : kCases) {
    writeServer(1, "");
    os::writeProfileString(file_, std::string(kSection) + "-proxy", "proxy",
                           std::to_string(c.stored));
    os::writeProfileString(file_, std::string(kSection) + "-proxy", "host", "127.0.0.1");
    CFtpDlg dlg(settings(), instance_.connection(), port_);
    FtpSettings s = loadFtpSettings(SettingsSection(file_, kSection));
    std::string error;
    EXPECT_FALSE(instance_.connection().connectForBrowse(s, error));
    ASSERT_NE(instance_.connection().component(), nullptr);
    EXPECT_EQ(instance_.connection().component()->properties().proxyType, c.type) << c.stored;
    // The connection is torn down before the browse, so the browse sets its own component up from
    // the file.
    instance_.connection().teardown();
    port_ = test::ScriptedDialogPort();
    EXPECT_FALSE(dlg.browseServer([](CFtpBrowseDlg&) { return true; }));
    EXPECT_EQ(port_.texts(), std::vector<std::string>{
                                 "Could not connect to your FTP server, error message returned "
                                 "is:\nFTP gateway proxies are not supported"});
  }
}

// Proxy type 3 is an HTTP proxy with a user; the browse reaches the FTP server through it.
TEST_F(FtpDlgTest, BrowsesThroughAnHttpProxy) {
  test::FtpPeer peer;
  test::HttpProxyPeer proxy("proxyuser", "pr0xy pw");
  ASSERT_GT(peer.port(), 0);
  ASSERT_GT(proxy.port(), 0);
  fs::create_directories(peer.root() + "/via");
  writeServer(peer.port());
  CFtpProxyDlg proxyDlg(settings());
  proxyDlg.type = 3;
  proxyDlg.host = "127.0.0.1";
  proxyDlg.port = std::to_string(proxy.port());
  proxyDlg.user = "proxyuser";
  proxyDlg.password = "pr0xy pw";
  // The proxy settings are accepted first, so the main dialog made next connects through them.
  ASSERT_TRUE(proxyDlg.accept());
  CFtpDlg dlg(settings(), instance_.connection(), port_);
  std::vector<std::string> names;
  EXPECT_TRUE(dlg.browseServer([&](CFtpBrowseDlg& browser) {
    browser.start();
    names = browser.names();
    return true;
  })) << testing::PrintToString(port_.texts());
  EXPECT_EQ(names, (std::vector<std::string>{"..", "via"}));
  // The proxy must have been asked to tunnel to the FTP server's address and port.
  EXPECT_NE(proxy.requests().find("CONNECT 127.0.0.1:" + std::to_string(peer.port())),
            std::string::npos);
}

// A server that does not answer ends the browse with the connect message
// after the task's time-out, long before the peer would answer.
TEST_F(FtpDlgTest, TheBrowseOfASilentServerEndsAfterItsTimeout) {
  // With a one-second time-out and USER held by the peer, the connect gives up after about a
  // second.
  test::FtpPeer peer;
  ASSERT_GT(peer.port(), 0);
  writeServer(peer.port(), "ftpTimeout=1\n");
  peer.addFault("USER", "hold");
  CFtpDlg dlg(settings(), instance_.connection(), port_);
  bool shown = false;
  // The browse fails without calling the list function, leaving one message that starts with the
  // connect text.
  EXPECT_FALSE(dlg.browseServer([&](CFtpBrowseDlg&) {
    shown = true;
    return true;
  }));
  // Lets the held peer go on so that it can shut down.
  peer.release();
  EXPECT_FALSE(shown);
  ASSERT_EQ(port_.shown.size(), 1u);
  EXPECT_EQ(port_.shown[0].text.rfind(
                "Could not connect to your FTP server, error message returned is:\n", 0),
            0u)
      << port_.shown[0].text;
}

// A stored password is never put into its field: the field says that one
// is stored, typing replaces it and an untouched field keeps it. Typed on
// the real widgets.
TEST_F(FtpDlgTest, APasswordFieldSaysItIsStoredAndWhatIsTypedReplacesIt) {
  // Qt widgets need an application; without a display the offscreen platform has to be set.
  ASSERT_TRUE(ui::ensureApplication()) << "needs QT_QPA_PLATFORM=offscreen";
  const std::string proxy = std::string(kSection) + "-proxy";
  static const struct {
    const char* typed;  // nullptr: untouched
    const char* stored;
  } kCases[] = {{nullptr, "s3cr3t pw"}, {"demo", "demo"}, {"s3cr3t pw", "s3cr3t pw"}};
  for (const auto& c : kCases) {
    writeServer(21);
    os::writeProfileString(file_, proxy, "proxy", "2");
    os::writeProfileString(file_, proxy, "host", "socks.lan");
    os::writeProfileString(file_, proxy, "password",
                           scramblePassword("s3cr3t pw", getUploadScramblingKey()));
    CFtpDlg model(settings(), instance_.connection(), port_);
    FtpSettingsView view(model, port_, file_, kSection);
    // Control 1008 is the password field of both the settings and the proxy view.
    auto* password = findControl<QLineEdit>(view, 1008);
    EXPECT_EQ(password->text().toStdString(), "");
    EXPECT_FALSE(password->placeholderText().isEmpty());
    {
      // The proxy model takes the main model's section, so what it accepts is seen by the main
      // model; the block ends the proxy view before the main OK.
      CFtpProxyDlg proxyModel(model.section());
      FtpProxyView proxyView(proxyModel);
      auto* proxyPassword = findControl<QLineEdit>(proxyView, 1008);
      EXPECT_EQ(proxyPassword->text().toStdString(), "");
      EXPECT_FALSE(proxyPassword->placeholderText().isEmpty());
      if (c.typed) test::typeKeys(proxyPassword, c.typed);
      proxyView.okButton()->click();
      EXPECT_EQ(proxyView.result(), QDialog::Accepted);
    }
    if (c.typed) {
      test::typeKeys(password, c.typed);
      // Typing clears the hint that a password is stored.
      EXPECT_TRUE(password->placeholderText().isEmpty());
    }
    view.okButton()->click();
    ASSERT_EQ(view.result(), QDialog::Accepted) << port_.texts().size();
    // Both the server and the proxy password are checked after the main OK, which writes both
    // sections.
    EXPECT_EQ(unscramblePassword(stored("password"), getUploadScramblingKey()), c.stored)
        << (c.typed ? c.typed : "untouched");
    EXPECT_EQ(unscramblePassword(stored("password", proxy), getUploadScramblingKey()), c.stored)
        << (c.typed ? c.typed : "untouched");
  }
}

// What the proxy dialog stores reaches the file with the main dialog's OK;
// a Cancel of the main dialog leaves the file as it was. The server browse
// meanwhile uses the proxy as the proxy dialog left it.
TEST_F(FtpDlgTest, TheProxyDialogsOkWaitsForTheMainDialogsOk) {
  // The proxy's OK writes nothing to the file by itself; it is kept by the main model and reaches
  // the file only with the main OK.
  writeServer(1);
  const std::string before = test::readFile(file_);
  // The first pass is the Cancel: the main model is dropped without accept(), so the second pass
  // starts again from the file as it was.
  for (bool mainOk : {false, true}) {
    CFtpDlg dlg(settings(), instance_.connection(), port_);
    CFtpProxyDlg proxy(dlg.section());
    // Type 7 makes the browse fail with a known message, which proves the browse uses the accepted
    // proxy settings.
    proxy.type = 7;  // an FTP gateway, which the browse refuses by name
    proxy.host = "127.0.0.1";
    proxy.password = "pp";
    ASSERT_TRUE(proxy.accept());
    EXPECT_EQ(test::readFile(file_), before);
    // A proxy model opened again on the same section sees the accepted values before anything is
    // written.
    CFtpProxyDlg reopened(dlg.section());
    EXPECT_EQ(reopened.type, 7);
    EXPECT_EQ(reopened.password, "pp");
    port_ = test::ScriptedDialogPort();
    EXPECT_FALSE(dlg.browseServer([](CFtpBrowseDlg&) { return true; }));
    EXPECT_EQ(port_.texts(), std::vector<std::string>{
                                 "Could not connect to your FTP server, error message returned "
                                 "is:\nFTP gateway proxies are not supported"});
    if (!mainOk) continue;  // Cancel: the model goes without accept()
    ASSERT_TRUE(dlg.accept());
    EXPECT_EQ(stored("proxy", std::string(kSection) + "-proxy"), "7");
    EXPECT_EQ(unscramblePassword(stored("password", std::string(kSection) + "-proxy"),
                                 getUploadScramblingKey()),
              "pp");
  }
}

// The views are driven through their controls by id; each click or change goes through the model's
// handlers and back into the widgets.
TEST_F(FtpDlgTest, ViewsFollowTheModelsAndHideThePasswords) {
  ASSERT_TRUE(ui::ensureApplication()) << "needs QT_QPA_PLATFORM=offscreen";
  test::FtpPeer peer;
  ASSERT_GT(peer.port(), 0);
  for (const char* dir : {"incoming", "Outgoing", "archive/2026", "backups", "www"})
    fs::create_directories(peer.root() + "/" + dir);
  test::writeFile(peer.root() + "/notes.txt", "x");
  writeServer(peer.port(),
              "transferMode=0\nmoveafterupload=1\nmovetoafterupload=/srv/sent/"
              "{year}/{filename}\n");
  CFtpDlg model(settings(), instance_.connection(), port_);
  FtpSettingsView view(model, port_, file_, kSection);
  // The password field hides what is typed and starts empty even with a password stored.
  EXPECT_EQ(findControl<QLineEdit>(view, 1008)->echoMode(), QLineEdit::Password);
  EXPECT_EQ(findControl<QLineEdit>(view, 1008)->text().toStdString(), "");
  EXPECT_EQ(findControl<QLabel>(view, 1030)->text().toStdString(), model.movePreview());
  EXPECT_EQ(model.movePreview().rfind("Move /MonitoredDir/Sub/File.txt to /srv/sent/", 0), 0u);
  EXPECT_TRUE(findControl<QLineEdit>(view, 1029)->isEnabled());
  // The tag button (1013) stays disabled while dynamic naming is off.
  EXPECT_FALSE(findControl<QPushButton>(view, 1013)->isEnabled());

  // Protocol combo index 4 fills the port field (1002) with 990, as in the model's rule.
  findControl<QComboBox>(view, 1003)->setCurrentIndex(4);
  EXPECT_EQ(findControl<QLineEdit>(view, 1002)->text().toStdString(), "990");
  // Clicking passive (1004) off clears and disables strict host (1035); the second click turns
  // passive on again.
  findControl<QCheckBox>(view, 1004)->click();
  EXPECT_FALSE(findControl<QCheckBox>(view, 1035)->isChecked());
  EXPECT_FALSE(findControl<QCheckBox>(view, 1035)->isEnabled());
  findControl<QCheckBox>(view, 1004)->click();
  findControl<QComboBox>(view, 1003)->setCurrentIndex(0);
  // Checking delete (1012) clears move (1028), disables the target field (1029) and empties the
  // move preview (1030).
  findControl<QCheckBox>(view, 1012)->click();
  EXPECT_FALSE(findControl<QCheckBox>(view, 1028)->isChecked());
  EXPECT_FALSE(findControl<QLineEdit>(view, 1029)->isEnabled());
  EXPECT_TRUE(findControl<QLabel>(view, 1030)->text().isEmpty());
  findControl<QCheckBox>(view, 1028)->click();
  EXPECT_FALSE(findControl<QCheckBox>(view, 1012)->isChecked());
  EXPECT_TRUE(findControl<QLabel>(view, 1024)->isHidden());
  // Transfer mode combo index 2 shows the note label (1024).
  findControl<QComboBox>(view, 1023)->setCurrentIndex(2);
  EXPECT_FALSE(findControl<QLabel>(view, 1024)->isHidden());
  findControl<QComboBox>(view, 1023)->setCurrentIndex(0);

  // Dynamic naming (1025) relabels the base directory as "Remote File".
  findControl<QCheckBox>(view, 1025)->click();
  EXPECT_EQ(findControl<QLabel>(view, 1026)->text().toStdString(), "Remote File");
  findControl<QLineEdit>(view, 1005)->setText("/upload/{relativedir}/");
  port_.tags = {"{filename}"};
  // The cursor goes to the end of the field, where the tag picked through the port is inserted.
  findControl<QLineEdit>(view, 1005)->end(false);
  findControl<QPushButton>(view, 1013)->click();
  EXPECT_EQ(model.settings.baseDir, "/upload/{relativedir}/{filename}");
  // makelower defaults to on, so the preview lowers "Sub/File.txt".
  EXPECT_EQ(findControl<QLabel>(view, 1027)->text().toStdString(),
            "Upload /MonitoredDir/Sub/File.txt to /upload/sub/file.txt");
  EXPECT_FALSE(test::renderForReview(view, "AutoFtp").empty());
  // The help button asks the port for the component's help page.
  view.helpButton()->click();
  EXPECT_EQ(port_.helpPages, std::vector<std::string>{"ztopAutoFtp.html"});

  // Dialog 1002 on the peer's listing.
  std::string error;
  // The browse view lists at construction, so the connection must be up first.
  ASSERT_TRUE(instance_.connection().connectForBrowse(
      loadFtpSettings(SettingsSection(file_, kSection)), error))
      << error;
  {
    CFtpBrowseDlg browser(instance_.connection(), "/", port_);
    FtpBrowseView browseView(browser);
    auto* list = findControl<QListWidget>(browseView, 1012);
    // ".." plus the five top folders; notes.txt is left out.
    ASSERT_EQ(list->count(), 6);
    EXPECT_EQ(list->item(0)->text().toStdString(), "..");
    EXPECT_EQ(findControl<QLineEdit>(browseView, 1013)->text().toStdString(), "/");
    EXPECT_TRUE(findControl<QLineEdit>(browseView, 1013)->isReadOnly());
    EXPECT_FALSE(test::renderForReview(browseView, "AutoFtp-Browse").empty());
  }
  instance_.connection().disconnect();

  // Dialog 1003.
  os::writeProfileString(file_, std::string(kSection) + "-proxy", "proxy", "2");
  os::writeProfileString(file_, std::string(kSection) + "-proxy", "host", "socks.example.lan");
  os::writeProfileString(file_, std::string(kSection) + "-proxy", "port", "1080");
  os::writeProfileString(file_, std::string(kSection) + "-proxy", "user", "relay");
  os::writeProfileString(file_, std::string(kSection) + "-proxy", "password", "hidden");
  CFtpProxyDlg proxyModel(settings());
  FtpProxyView proxyView(proxyModel);
  EXPECT_EQ(findControl<QLineEdit>(proxyView, 1008)->echoMode(), QLineEdit::Password);
  EXPECT_EQ(findControl<QLineEdit>(proxyView, 1008)->text().toStdString(), "");
  EXPECT_TRUE(findControl<QLineEdit>(proxyView, 1017)->isEnabled());
  EXPECT_FALSE(test::renderForReview(proxyView, "AutoFtp-Proxy").empty());
  // Combo index 0 is "no proxy" and disables the host field (1017).
  findControl<QComboBox>(proxyView, 1016)->setCurrentIndex(0);
  EXPECT_FALSE(findControl<QLineEdit>(proxyView, 1017)->isEnabled());

  // The main OK writes the model as the clicks left it: protocol back at 0, move on and delete
  // off, dynamic naming on.
  view.okButton()->click();
  EXPECT_EQ(stored("protocol"), "0");
  EXPECT_EQ(stored("deleteafterupload"), "0");
  EXPECT_EQ(stored("moveafterupload"), "1");
  EXPECT_EQ(stored("dynaname"), "1");
}

}  // namespace
}  // namespace zt
