// The zip plug-in's dialog models on a real task file with a scripted port:
// the settings dialog's folder checks, OK sequence, writes and comm data, and
// the password dialog.

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/files/Profile.h"
#include "plugins/dialogframe/tests/DialogTestSupport.h"
#include "plugins/frame/PluginContract.h"
#include "plugins/ztopAutoZip/ZipDlg.h"
#include "plugins/ztopAutoZip/ZipSettings.h"
#include "tests/support/TestSupport.h"
#include "ztLib/PasswordScrambler.h"
#include "ztSupport/ztSupport.h"

namespace zt {
namespace {

namespace fs = std::filesystem;

// The section name also prefixes the "_pwd" and "_luggage" sections used below.
constexpr char kSection[] = "ztopAutoZip";

// The scripted port with a file chooser.
class LuggagePort : public test::ScriptedDialogPort {
 public:
  // Each call hands out the next queued path. An empty queue behaves like a cancelled chooser and
  // returns false.
  bool chooseFile(const std::string&, const std::string&, bool, std::string& chosen) override {
    if (files.empty()) return false;
    chosen = files.front();
    files.pop_front();
    return true;
  }
  std::deque<std::string> files;
};

std::string commData(const char* key) {
  char text[4096] = {};
  return getCommData(key, text, sizeof text) == 0 ? text : "<none>";
}

class ZipDlgTest : public ::testing::Test {
 protected:
  // Removes the three host keys, so values left by an earlier test cannot satisfy this test's
  // checks.
  void SetUp() override {
    fs::create_directories(out_);
    for (const char* key : {kDoNotMonitorKey, kDoNotMonitorSubKey, kDoNotMonitorMessageKey}) {
      delCommData(key);
    }
  }
  DialogSettings settings() const { return DialogSettings(file_, kSection); }
  void write(const std::string& body) { test::writeFile(file_, body); }

  test::TempDir dir_;
  // These members are initialized from dir_, which must stay declared above them because members
  // are initialized in declaration order.
  std::string file_ = dir_.file("task.config");
  std::string out_ = dir_.file("out");
  LuggagePort port_;
};

TEST_F(ZipDlgTest, TargetCheckDrivesStatusOkAndTheSubfolderBox) {
  test::writeFile(dir_.file("plain.txt"), "x");
  static const struct {
    const char* target;  // "@" stands for the temporary folder
    const char* status;
    bool ok;
    bool subdirsEnabled;
  } kCases[] = {
      {"", "Please enter a target directory", false, true},
      {"{taskname}", "Please enter a target directory", false, false},
      {"@/out", "", true, true},
      {"@/out/{taskname}", "Compress file.txt to file @/out/AutoZip.zip", true, false},
      {"@/out/{year}/{filetitle}", "Compress file.txt to file @/out/2", true, false},
      {"@/plain.txt", "Not a directory!", true, true},
      {"@/missing", "Directory does not exist", false, true},
      {"@/missing/deeper", "Please enter a target directory", false, true},
      {"@/missing/{taskname}", "Directory does not exist", false, false},
  };
  const std::string root = dir_.path().string();
  // Replaces only the first '@' with the temporary folder, so "@/out" becomes "<root>/out".
  const auto expand = [&root](std::string s) {
    if (const size_t at = s.find('@'); at != std::string::npos) s.replace(at, 1, root);
    return s;
  };
  write("[ztopAutoZip]\n");
  for (const auto& c : kCases) {
    // Each case uses a new model, so no status or OK state carries over from the previous case.
    CZipSettingsDlg m(settings(), port_);
    m.settings.targetDirectory = expand(c.target);
    m.targetChanged();
    // A year is not known beforehand: only the start of that example is fixed.
    EXPECT_EQ(m.statusText().substr(0, expand(c.status).size()), expand(c.status)) << c.target;
    // An empty expected status makes the prefix check pass for any text (substr(0, 0) is ""), so
    // the full text is checked as well.
    if (std::string(c.status).empty()) {
      EXPECT_EQ(m.statusText(), "") << c.target;
    }
    EXPECT_EQ(m.okEnabled(), c.ok) << c.target;
    EXPECT_EQ(m.subdirectoriesEnabled(), c.subdirsEnabled) << c.target;
  }
}

TEST_F(ZipDlgTest, TemporaryFolderMustBeLocalAndExist) {
  const std::string temp = dir_.file("temp");
  fs::create_directories(temp);
  write("[ztopAutoZip]\nTARGETDIR=" + out_ + "\nTEMPDIR=" + temp + "\n");
  std::vector<std::string> probed;
  uint64_t kind = 0x6969;  // NFS
  // The injected probe records every path asked about and reports the current `kind` as the file
  // system type. Because `kind` is captured by reference, changing it later changes what the next
  // probe reports.
  CZipSettingsDlg m(settings(), port_, [&](const std::string& path, uint64_t& type) {
    probed.push_back(path);
    type = kind;
    return true;
  });
  // OK is still enabled before the first accept, and only one probe runs across construction, the
  // OK-state query and accept.
  EXPECT_TRUE(m.okEnabled());
  EXPECT_FALSE(m.accept());
  EXPECT_EQ(probed, std::vector<std::string>{temp});
  EXPECT_EQ(m.statusText(), "Directory for temporary files should be a local directory.");
  EXPECT_FALSE(m.okEnabled());
  EXPECT_EQ(port_.texts(),
            std::vector<std::string>{"Please enter a valid directory for temporary files"});
  // A refused accept writes nothing, so STOREDIR is still missing and the default "unwritten"
  // comes back.
  EXPECT_EQ(os::getProfileString(file_, kSection, "STOREDIR", "unwritten"), "unwritten");

  // Another temporary folder is checked again and OK comes back.
  kind = 0xEF53;  // ext4
  // The missing temporary folder leaves OK enabled after targetChanged, but accept then refuses
  // with "Directory does not exist".
  m.settings.tempDirectory = dir_.file("no-such-temp");
  m.targetChanged();
  EXPECT_TRUE(m.okEnabled());
  EXPECT_FALSE(m.accept());
  EXPECT_EQ(m.statusText(), "Directory does not exist");
  m.settings.tempDirectory = temp;
  m.targetChanged();
  EXPECT_TRUE(m.accept());
}

TEST_F(ZipDlgTest, RelativeTargetBecomesAbsoluteAndNeedsASecondOk) {
  write("[ztopAutoZip]\n");
  const fs::path before = fs::current_path();
  // Switches into the temporary folder so that "out" resolves to out_. The old folder is restored
  // before any check.
  fs::current_path(dir_.path());
  CZipSettingsDlg m(settings(), port_);
  m.settings.targetDirectory = "out";
  m.targetChanged();
  // The first OK only rewrites the target as an absolute path and shows a note; the second OK
  // writes the section.
  const bool first = m.accept();
  const bool second = m.accept();
  fs::current_path(before);
  EXPECT_FALSE(first);
  EXPECT_EQ(m.settings.targetDirectory, out_);
  EXPECT_EQ(port_.texts(),
            std::vector<std::string>{"Please note that the relative path you entered has been "
                                     "changed to an absolute path"});
  EXPECT_TRUE(second);
  EXPECT_EQ(os::getProfileString(file_, kSection, "TARGETDIR", ""), out_);
}

TEST_F(ZipDlgTest, PasswordSettingsThatCannotAddToAZipKeepTheDialogOpen) {
  static const struct {
    const char* pwd;  // the _pwd section's lines
    bool append;
    bool closes;
  } kCases[] = {
      {"pwdprotect=1\nuseRandomPwd=1\n", true, false},
      {"pwdprotect=1\nuseThisPwd=1\nappendday=1\n", true, false},
      {"pwdprotect=1\nuseThisPwd=1\nappend3=1\n", true, true},
      {"pwdprotect=0\nuseRandomPwd=1\n", true, true},
      {"pwdprotect=1\nuseRandomPwd=1\n", false, true},
  };
  for (const auto& c : kCases) {
    // A new port for each case means the shown texts come from this case alone.
    test::ScriptedDialogPort port;
    write("[ztopAutoZip]\nTARGETDIR=" + out_ + "\n[ztopAutoZip_pwd]\n" + c.pwd);
    CZipSettingsDlg m(settings(), port);
    m.settings.appendZip = c.append;
    EXPECT_EQ(m.accept(), c.closes) << c.pwd << c.append;
    if (!c.closes) {
      EXPECT_EQ(port.texts(), std::vector<std::string>{"Your Password settings are not compatible "
                                                       "with 'Add Files to Existing Zip'"});
    }
  }
}

TEST_F(ZipDlgTest, OkWritesKeysLuggageAndTellsTheHost) {
  const std::string a = dir_.file("readme.txt");
  const std::string b = dir_.file("licence.txt");
  test::writeFile(a, "a");
  test::writeFile(b, "b");
  // Reading this file skips gone.txt and stops at the missing key 3, so the luggage is {a, b}.
  // STOREDIR=9 is read as kNone.
  write("[ztopAutoZip]\nTARGETDIR=" + out_ + "\nSTOREDIR=9\n[ztopAutoZip_luggage]\n0=" + a +
        "\n1=" + dir_.file("gone.txt") + "\n2=" + b + "\n5=" + b + "\n");
  CZipSettingsDlg m(settings(), port_);
  EXPECT_EQ(m.settings.storedPath, StoredPath::kNone);  // run as "none", shown as that
  EXPECT_EQ(m.settings.luggage, (std::vector<std::string>{a, b}));
  // Removing row 0 and adding a again moves a to the end, giving {b, a}.
  m.selectedLuggage = 0;
  ASSERT_TRUE(m.removeLuggage());
  port_.files = {a};
  ASSERT_TRUE(m.addLuggage());
  m.settings.subdirectories = true;
  m.settings.removeFiles = true;
  m.settings.storedPath = StoredPath::kParentOnly;
  ASSERT_TRUE(m.accept());
  EXPECT_TRUE(port_.shown.empty());
  // STOREDIR keeps its old place after TARGETDIR, the other keys follow it, and the luggage is
  // renumbered from 0.
  EXPECT_EQ(test::readFile(file_), "[ztopAutoZip]\nTARGETDIR=" + out_ +
                                       "\nSTOREDIR=3\nTEMPDIR=\nSUBDIRS=1\ncompletedir=0\n"
                                       "removefiles=1\nappendzip=0\n[ztopAutoZip_luggage]\n0=" +
                                       b + "\n1=" + a + "\n");
  // Through comm data the host learns which folder it must not monitor, whether its subfolders are
  // excluded too, and the message to show.
  EXPECT_EQ(commData(kDoNotMonitorKey), out_);
  EXPECT_EQ(commData(kDoNotMonitorSubKey), "1");
  EXPECT_EQ(commData(kDoNotMonitorMessageKey),
            "You can not monitor the directory that is the target of \"Automatically Zip Files\"");
}

// A stored task confirmed with OK is written back byte for byte, the
// password section included.
TEST_F(ZipDlgTest, OkWritesAStoredTaskBackAsItWas) {
  const std::string a = dir_.file("readme.txt");
  const std::string b = dir_.file("licence.txt");
  test::writeFile(a, "a");
  test::writeFile(b, "b");
  // Uses CRLF line endings and a password section, neither of which the settings dialog's OK may
  // change.
  const std::string task = "[ztopAutoZip]\r\nTARGETDIR=" + out_ +
                           "\r\nTEMPDIR=" + dir_.path().string() +
                           "\r\nSUBDIRS=1\r\ncompletedir=1\r\nremovefiles=1\r\nappendzip=1\r\n"
                           "STOREDIR=2\r\n[ztopAutoZip_pwd]\r\npwdprotect=1\r\npwdmethod=2\r\n"
                           "useThisPwd=1\r\npassword=0a1b2c3d\r\nappend3=1\r\n"
                           "[ztopAutoZip_luggage]\r\n0=" +
                           a + "\r\n1=" + b + "\r\n";
  write(task);
  CZipSettingsDlg m(settings(), port_);
  // On failure, the texts the port showed are printed to explain why accept refused.
  ASSERT_TRUE(m.accept()) << testing::PrintToString(port_.texts());
  EXPECT_EQ(test::readFile(file_), task);
}

// The host is told to leave out the target's subfolders when the zips go into
// subfolders, whatever "Add files to existing ZIP" says.
TEST_F(ZipDlgTest, SubfoldersOfTheTargetFollowTheSubdirectoryBox) {
  static const struct {
    bool subdirs, append;
    const char* sub;
  } kCases[] = {{true, false, "1"}, {false, true, "0"}, {true, true, "1"}, {false, false, "0"}};
  for (const auto& c : kCases) {
    write("[ztopAutoZip]\nTARGETDIR=" + out_ + "\n");
    CZipSettingsDlg m(settings(), port_);
    m.settings.subdirectories = c.subdirs;
    m.settings.appendZip = c.append;
    ASSERT_TRUE(m.accept());
    EXPECT_EQ(commData(kDoNotMonitorSubKey), c.sub) << c.subdirs << c.append;
  }
}

TEST_F(ZipDlgTest, AddToExistingZipStartsCheckedOnlyForANewTask) {
  static const struct {
    const char* body;
    bool append;
  } kCases[] = {
      {"", true},
      {"TARGETDIR=/srv/zips\n", false},
      {"appendzip=0\n", false},
      {"TARGETDIR=/srv/zips\nappendzip=1\n", true},
  };
  for (const auto& c : kCases) {
    write(std::string("[ztopAutoZip]\n") + c.body);
    CZipSettingsDlg m(settings(), port_);
    EXPECT_EQ(m.settings.appendZip, c.append) << c.body;
    EXPECT_EQ(m.randomPasswordsAllowed(), !c.append) << c.body;
  }
}

TEST_F(ZipDlgTest, BrowseButtonsFillTheFolders) {
  write("[ztopAutoZip]\n");
  CZipSettingsDlg m(settings(), port_);
  // The queued folders are used in call order: the first for the target, the second for the
  // temporary folder.
  port_.folders = {out_, dir_.path().string()};
  EXPECT_TRUE(m.browseTarget());
  EXPECT_TRUE(m.browseTemp());
  EXPECT_EQ(port_.browseTitles,
            (std::vector<std::string>{"Target directory", "Directory for temporary files"}));
  EXPECT_EQ(m.settings.targetDirectory, out_);
  EXPECT_EQ(m.settings.tempDirectory, dir_.path().string());
  EXPECT_TRUE(m.okEnabled());
}

// The password dialog.

class ZipPasswordTest : public ZipDlgTest {
 protected:
  SettingsSection section() const { return SettingsSection(file_, kSection); }
  // Renders the password section as "key=value" lines in file order, or "" when the section is
  // empty or missing.
  std::string pwdSection() const {
    std::string text;
    for (const auto& [k, v] : os::getProfileSection(file_, "ztopAutoZip_pwd")) {
      text += k + "=" + v + "\n";
    }
    return text;
  }
};

TEST_F(ZipPasswordTest, EnablingTable) {
  static const struct {
    bool randomAllowed, protect, useThis, useRandom;
    // method, useThis, useRandom, password, append3, appendday, pwdfile
    const char* enabled;
  } kCases[] = {
      {true, false, true, true, "0000000"},  {true, true, false, false, "1110000"},
      {true, true, true, false, "1111110"},  {true, true, false, true, "1110001"},
      {false, true, true, false, "1101100"}, {false, true, false, true, "1100000"},
  };
  for (const auto& c : kCases) {
    write("[ztopAutoZip]\n");
    CZipPasswordDlg m(section(), port_, c.randomAllowed);
    m.protect = c.protect;
    m.useThis = c.useThis;
    m.useRandom = c.useRandom;
    const std::string got = {m.methodEnabled() ? '1' : '0',      m.useThisEnabled() ? '1' : '0',
                             m.useRandomEnabled() ? '1' : '0',   m.passwordEnabled() ? '1' : '0',
                             m.appendThreeEnabled() ? '1' : '0', m.appendDayEnabled() ? '1' : '0',
                             m.passwordFileEnabled() ? '1' : '0'};
    EXPECT_EQ(got, c.enabled) << c.randomAllowed << c.protect << c.useThis << c.useRandom;
  }
}

TEST_F(ZipPasswordTest, MethodsExcludeEachOtherAndRandomNeedsPermission) {
  write("[ztopAutoZip_pwd]\npwdprotect=1\nuseRandomPwd=1\nappendday=1\n");
  CZipPasswordDlg m(section(), port_, true);
  EXPECT_TRUE(m.useRandom && m.appendDay);
  // Each change handler clears the other method: turning on "Use this Password" clears the random
  // password, and the reverse.
  m.useThis = true;
  m.useThisChanged();
  EXPECT_FALSE(m.useRandom);
  m.useRandom = true;
  m.useRandomChanged();
  EXPECT_FALSE(m.useThis);
  // Adding to existing zips: random and the day are shown unchecked.
  CZipPasswordDlg appending(section(), port_, false);
  EXPECT_FALSE(appending.useRandom || appending.appendDay);
  EXPECT_FALSE(appending.useRandomEnabled() || appending.appendDayEnabled());
}

TEST_F(ZipPasswordTest, OkChecksThePasswordAndTheMethod) {
  static const struct {
    bool protect, useThis, useRandom;
    const char* password;
    const char* repeat;
    const char* message;  // "" closes
  } kCases[] = {
      {true, true, false, "secret", "secreT", "Passwords do not match."},
      {true, true, false, "", "", "Passwords is mandatory."},
      {true, false, false, "", "", "Please select one of the password protection methods"},
      {true, true, false, "secret", "secret", ""},
      {true, false, true, "", "", ""},
      {false, true, false, "a", "b", ""},  // not protected: nothing is checked
  };
  for (const auto& c : kCases) {
    test::ScriptedDialogPort port;
    write("[ztopAutoZip]\n");
    CZipPasswordDlg m(section(), port, true);
    m.protect = c.protect;
    m.useThis = c.useThis;
    m.useRandom = c.useRandom;
    m.password = c.password;
    m.repeat = c.repeat;
    // A case closes exactly when no message is expected, and the message must be the only text
    // shown.
    EXPECT_EQ(m.accept(), std::string(c.message).empty()) << c.message;
    EXPECT_EQ(port.texts(), std::string(c.message).empty() ? std::vector<std::string>{}
                                                           : std::vector<std::string>{c.message})
        << c.message;
  }
}

TEST_F(ZipPasswordTest, OkRewritesTheSection) {
  static const struct {
    bool protect, useThis, useRandom;
    const char* written;  // "*" stands for the scrambled password
  } kCases[] = {
      {true, true, false,
       "pwdprotect=1\npwdmethod=2\nuseThisPwd=1\npassword=*\nappend3=1\nappendday=0\n"},
      {true, false, true, "pwdprotect=1\npwdmethod=2\nuseRandomPwd=1\npwdfile=/srv/pw.csv\n"},
      {false, true, false, ""},
  };
  for (const auto& c : kCases) {
    // Each case starts from a section with a stale key. The rewrite drops that key and writes only
    // the keys of the chosen method, or nothing at all when protection is off.
    write("[ztopAutoZip_pwd]\npwdprotect=1\nuseThisPwd=1\npassword=old\nstale=1\n");
    CZipPasswordDlg m(section(), port_, true);
    EXPECT_EQ(m.password, "old");  // a value without "!" is plain
    m.protect = c.protect;
    m.useThis = c.useThis;
    m.useRandom = c.useRandom;
    m.method = 2;
    m.password = m.repeat = "s3cret";
    m.appendThree = true;
    m.passwordFile = "/srv/pw.csv";
    ASSERT_TRUE(m.accept()) << c.written;
    std::string expected = c.written;
    if (const size_t at = expected.find('*'); at != std::string::npos) {
      // The expected value is built with scramblePassword and the same installation key that the
      // dialog uses.
      expected.replace(at, 1, scramblePassword("s3cret", getScramblingKey()));
    }
    EXPECT_EQ(pwdSection(), expected);
  }
}

// The stored password is read whole: the scrambled form of a long password
// is four characters a byte, and a cut one went back cut on OK.
TEST_F(ZipPasswordTest, LongPasswordRoundTripsThroughTheScrambledForm) {
  for (const size_t length :
       {size_t{1}, size_t{128}, size_t{500}, CZipPasswordDlg::kMaxPasswordBytes}) {
    std::string password;
    // The characters cycle through the 90 codes from '!' (33) to 'z' (122).
    for (size_t i = 0; i < length; ++i) password += static_cast<char>('!' + i % 90);
    write("[ztopAutoZip]\n");
    {
      // This model goes out of scope before the reopen, so the second model depends only on what
      // was written to the file.
      CZipPasswordDlg m(section(), port_, true);
      m.protect = m.useThis = true;
      m.password = m.repeat = password;
      ASSERT_TRUE(m.accept()) << length;
    }
    CZipPasswordDlg reopened(section(), port_, true);
    EXPECT_EQ(reopened.password, password) << length;
    EXPECT_EQ(reopened.repeat, password) << length;
    // Accepting the reopened dialog unchanged writes the password back, and readZipSettings then
    // returns exactly the typed password.
    ASSERT_TRUE(reopened.accept()) << length;
    // What the task reads is the password typed.
    EXPECT_EQ(readZipSettings(section()).password, password) << length;
  }
  CZipPasswordDlg tooLong(section(), port_, true);
  tooLong.protect = tooLong.useThis = true;
  // One byte over kMaxPasswordBytes makes accept refuse.
  tooLong.password = tooLong.repeat = std::string(CZipPasswordDlg::kMaxPasswordBytes + 1, 'x');
  EXPECT_FALSE(tooLong.accept());
}

}  // namespace
}  // namespace zt
