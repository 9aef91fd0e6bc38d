// The S3 plug-in's settings dialog and bucket chooser: the models on a real
// task file with a scripted port, the chooser against a real S3-compatible
// server (s3rver) on 127.0.0.1, and the views offscreen.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <string>
#include <vector>

#include "platform/os/files/Profile.h"
#include "platform/ui/Ui.h"
#include "plugins/dialogframe/tests/DialogTestSupport.h"
#include "plugins/ztopUploadS3/S3SettingsDlg.h"
#include "plugins/ztopUploadS3/S3SettingsView.h"
#include "plugins/ztopUploadS3/tests/S3Peer.h"
#include "tests/support/TestSupport.h"
#include "ztLib/PasswordScrambler.h"

namespace zt {
namespace {

constexpr char kSection[] = "ztopUploadS3";

// s3Text fills a message by id. An id with no text gives "". A missing insert leaves its place
// empty, so id 3 with no inserts gives ''.
TEST(S3Texts, Inserts) {
  static const struct {
    int id;
    std::vector<std::string> inserts;
    const char* text;
  } kCases[] = {
      {1,
       {"/w/a.txt", "b", "k/a.txt", "12", "0"},
       "The file /w/a.txt is uploaded to b:/k/a.txt (12 bytes in 0 seconds)"},
      {2, {}, "Please enter your AWS Access Key and AWS Secret Key"},
      // Inserted text is not read again.
      {3, {"x%1!s!y"}, "The bucket 'x%1!s!y' is not found"},
      {3, {}, "The bucket '' is not found"},
      {4, {"a"}, ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(s3Text(c.id, c.inserts), c.text) << c.id;
}

class S3SettingsTest : public ::testing::Test {
 protected:
  // Each test works on its own task file in a temporary folder. The scripted port records the
  // messages a model shows.
  DialogSettings settings() const { return DialogSettings(file_, kSection); }
  void writeTask(const std::string& keys) {
    test::writeFile(file_, std::string("[") + kSection + "]\n" + keys);
  }
  std::string stored(const char* key) const {
    // "(missing)" tells a key that was never written apart from one written empty.
    return os::getProfileString(file_, kSection, key, "(missing)");
  }

  test::TempDir dir_;
  std::string file_ = dir_.file("task.config");
  test::ScriptedDialogPort port_;
};

TEST_F(S3SettingsTest, PreviewOfThePathTemplate) {
  static const struct {
    const char* path;  // "" for the default
    const char* key;
  } kCases[] = {
      {"", "SomeFixedRoot/sub/file.txt"},
      // Tags lower-cased, "\" to "/", no leading "/".
      {"\\{taskname}/{filename}", "uploads3/file.txt"},
      {"/{runnumber}-{eventnumber}/{relativedir}", "721-12413/sub"},
  };
  for (const auto& c : kCases) {
    // An empty template writes no path key, so the dialog's default template is used. Every case
    // expects the same sample file, /Monitored/Sub/File.txt.
    writeTask(*c.path ? std::string("path=") + c.path + "\n" : "");
    CS3SettingsDlg dlg(settings(), port_);
    EXPECT_EQ(dlg.preview(), std::string("Upload /Monitored/Sub/File.txt to\n") + c.key) << c.path;
  }
}

TEST_F(S3SettingsTest, OkWritesTheKeysWithTheSecretScrambled) {
  // The secret is stored scrambled with the upload key. "1x" for ssl is still read as on. 4kbuffer
  // is a key that the dialog does not edit.
  writeTask("awsAccess=AK\nawsSecret=" + scramblePassword("old secret", getUploadScramblingKey()) +
            "\nssl=1x\n4kbuffer=16\n");
  CS3SettingsDlg dlg(settings(), port_);
  EXPECT_EQ(dlg.fields.secret, "old secret");
  EXPECT_TRUE(dlg.fields.ssl);
  // With no awsEndPoint key, the field holds the default endpoint.
  EXPECT_EQ(dlg.fields.endpoint, "s3.amazonaws.com");
  dlg.fields.secret = "new secret";
  dlg.fields.ssl = false;
  dlg.fields.bucket = "b";
  dlg.fields.endpoint = "127.0.0.1:9000";
  ASSERT_TRUE(dlg.accept());
  EXPECT_EQ(stored("ssl"), "0");
  EXPECT_EQ(stored("awsAccess"), "AK");
  // A scrambled secret begins with "!", so this shows the secret is not stored plain. Reading the
  // section back below gives the clear text.
  EXPECT_EQ(stored("awsSecret").rfind("!", 0), 0u) << stored("awsSecret");
  EXPECT_EQ(stored("bucket"), "b");
  // The default template is written even though the task had no path key.
  EXPECT_EQ(stored("path"), "SomeFixedRoot/{lower{{relativedir}/{filename}}}");
  EXPECT_EQ(stored("awsEndPoint"), "127.0.0.1:9000");
  // A key outside the dialog's fields survives OK unchanged.
  EXPECT_EQ(stored("4kbuffer"), "16");
  const S3TaskSettings back = readS3Settings(SettingsSection(file_, kSection));
  EXPECT_EQ(back.secret, "new secret");
  EXPECT_FALSE(back.ssl);
  EXPECT_TRUE(port_.shown.empty());
}

// The chooser lists the buckets of the endpoint in the dialog, sorted, with
// the current bucket selected.
TEST_F(S3SettingsTest, BucketChooser) {
  // The buckets are made out of order so that the sorted listing can be checked.
  test::S3Peer peer({"uploads", "zeta", "alpha"});
  ASSERT_TRUE(peer.ready());
  static const struct {
    const char* access;
    const char* secret;
    const char* current;
    std::vector<std::string> names;
    int selected;
    const char* message;  // part of what was shown; "" for nothing
    const char* bucket;   // afterwards
  } kCases[] = {
      {"S3RVER", "S3RVER", "uploads", {"alpha", "uploads", "zeta"}, 1, "", "uploads"},
      {"S3RVER", "S3RVER", "", {"alpha", "uploads", "zeta"}, -1, "", ""},
      {"S3RVER",
       "S3RVER",
       "gone",
       {"alpha", "uploads", "zeta"},
       -1,
       "The bucket 'gone' is not found",
       "gone"},
      {"NOT-A-KEY", "S3RVER", "uploads", {}, -1, "InvalidAccessKeyId", "uploads"},
      {"",
       "S3RVER",
       "uploads",
       {},
       -2,
       "Please enter your AWS Access Key and AWS Secret Key",
       "uploads"},
  };
  for (const auto& c : kCases) {
    // Each case starts from a task that names only the peer's endpoint, without SSL, so the
    // chooser talks to this s3rver.
    writeTask("ssl=0\nawsEndPoint=" + peer.endpoint() + "\n");
    CS3SettingsDlg dlg(settings(), port_);
    dlg.fields.access = c.access;
    dlg.fields.secret = c.secret;
    dlg.fields.bucket = c.current;
    // Messages from building the dialog are cleared, so only what chooseBucket shows is checked.
    port_.shown.clear();
    // -2 stays when runChooser is never called, as in the case without an access key.
    int selected = -2;  // the chooser did not run
    std::vector<std::string> names;
    // Stands in for the chooser's view. It loads, records what the view would list, then presses
    // OK with the row that load selected.
    const bool chosen = dlg.chooseBucket([&](CSelectBucketDlg& chooser) {
      chooser.load();
      names = chooser.names();
      selected = chooser.selected;
      return chooser.accept();
    });
    EXPECT_EQ(names, c.names) << c.current << c.secret;
    EXPECT_EQ(selected, c.selected) << c.current << c.secret;
    // A bucket is chosen only when load selected a row. An unlisted current bucket such as "gone"
    // selects none, and the field keeps it.
    EXPECT_EQ(chosen, c.selected >= 0) << c.current << c.secret;
    EXPECT_EQ(dlg.fields.bucket, c.bucket) << c.current << c.secret;
    if (*c.message) {
      ASSERT_EQ(port_.shown.size(), 1u) << c.current << c.secret;
      EXPECT_NE(port_.shown[0].text.find(c.message), std::string::npos) << port_.shown[0].text;
      // The shown message must not contain the secret, even when the key is refused.
      EXPECT_EQ(port_.shown[0].text.find(c.secret), std::string::npos) << port_.shown[0].text;
    } else {
      EXPECT_TRUE(port_.shown.empty()) << c.current << ": " << port_.shown[0].text;
    }
  }
}

TEST_F(S3SettingsTest, ViewsOffscreen) {
  // Needs a Qt application; offscreen runs set QT_QPA_PLATFORM.
  ASSERT_TRUE(ui::ensureApplication()) << "needs QT_QPA_PLATFORM=offscreen";
  test::S3Peer peer({"uploads", "archive"});
  ASSERT_TRUE(peer.ready());
  writeTask("ssl=0\nbucket=uploads\nawsEndPoint=" + peer.endpoint() + "\n");
  CS3SettingsDlg model(settings(), port_);
  S3SettingsView view(model, port_);
  auto* path = ui::findControl<QLineEdit>(view, 1004);
  auto* preview = ui::findControl<QLabel>(view, 1009);
  auto* secret = ui::findControl<QLineEdit>(view, 1001);
  ASSERT_TRUE(path && preview && secret);
  EXPECT_EQ(secret->echoMode(), QLineEdit::Password);
  // setText fires the path binding, which refreshes the preview at once.
  path->setText("Photos/{filename}");
  EXPECT_EQ(preview->text().toStdString(), "Upload /Monitored/Sub/File.txt to\nPhotos/file.txt");
  EXPECT_EQ(model.fields.pathTemplate, "Photos/{filename}");
  // Without keys "..." only says so.
  ui::findControl<QPushButton>(view, 1003)->click();
  // The task has no keys, so "..." only shows s3Text(2) and opens no chooser.
  ASSERT_EQ(port_.shown.size(), 1u);
  EXPECT_EQ(port_.shown[0].text, s3Text(2));
  EXPECT_FALSE(test::renderForReview(view, "S3Settings").empty());

  // The chooser is built directly with the S3RVER account. The view's constructor calls load,
  // which lists "archive" and "uploads" sorted and selects "uploads", row 1.
  CSelectBucketDlg chooser(
      s3ClientSettings(S3TaskSettings{"S3RVER", "S3RVER", "", false, "", peer.endpoint(), 0}),
      "uploads", port_);
  SelectBucketView list(chooser, port_);
  auto* names = ui::findControl<QListWidget>(list, 1008);
  ASSERT_TRUE(names);
  ASSERT_EQ(names->count(), 2);
  EXPECT_EQ(names->item(0)->text().toStdString(), "archive");
  EXPECT_EQ(names->currentRow(), 1);
  EXPECT_FALSE(test::renderForReview(list, "S3SelectBucket").empty());
  // Changing the row updates the model's selection through the view's signal, so OK accepts
  // "archive".
  names->setCurrentRow(0);
  list.okButton()->click();
  EXPECT_EQ(list.result(), QDialog::Accepted);
  EXPECT_EQ(chooser.chosen(), "archive");
}

}  // namespace
}  // namespace zt
