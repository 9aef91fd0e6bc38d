// The mail demo end to end: ztrun runs the e-mail plug-in on a new file, the
// mail service (ztPostMan -run) sends what it queued to a real SMTP server,
// and the message that arrives is taken apart by Python's e-mail parser.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/PipedChild.h"
#include "tests/support/SmtpPeer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZtrunOutput.h"
#include "ztLib/Text.h"

namespace zt::test {
namespace {

namespace fs = std::filesystem;

// The demo set up in a temporary folder, its mail settings pointed at this
// test's server, and the service beside its own Zentorra.ini.
class MailDelivery : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string out;
    ASSERT_EQ(0, runCapturingOutput({"bash", (sourceDir() / "scripts" / "demo").string(), "--setup",
                                     demo_.string(), "mail"},
                                    out))
        << out;
    writeFile(config_ / "emailsettings.ini",
              replaceAll(readFile(config_ / "mail.emailsettings.ini"), "smtpport=2525",
                         "smtpport=" + std::to_string(peer_.port())));
    // The service finds the configuration through the file beside it.
    fs::create_directories(service_);
    fs::copy_file(stageDir() / "ztPostMan", service_ / "ztPostMan");
    writeFile(service_ / "Zentorra.ini",
              "[Zentorra]\r\nconfigdirectory=" + config_.string() + "\r\n");
    // The queue's named mutex and the service's stop event are shared by the
    // processes of this test and no one else's.
    setenv("ZT_OBJECT_NAMESPACE", ("maildemo" + std::to_string(::getpid())).c_str(), 1);
    setenv("LD_LIBRARY_PATH", stageDir().c_str(), 1);
    unsetenv("NOTIFY_SOCKET");
    unsetenv("INVOCATION_ID");
  }

  std::unique_ptr<PipedChild> startHost() {
    auto host = std::make_unique<PipedChild>(std::vector<std::string>{
        (stageDir() / "ztrun").string(), "--config-dir", config_.string(), "mail"});
    bool watching = false;
    for (int i = 0; i < 10 && !watching; ++i) watching = nextZtrunLine(*host) == "Watching " + in_;
    EXPECT_TRUE(watching);
    return host;
  }
  void stop(PipedChild& host, PipedChild& postman) {
    std::string out;
    EXPECT_EQ(0, runCapturingOutput({(service_ / "ztPostMan").string(), "-stop"}, out)) << out;
    postman.finish(10000);
    EXPECT_EQ(0, kill(host.pid(), SIGINT));
    EXPECT_EQ(0, host.wait());
  }

  SmtpPeer peer_;
  TempDir root_;
  const fs::path demo_ = root_.path() / "mail demo";
  const fs::path config_ = demo_ / "config";
  const fs::path service_ = root_.path() / "service";
  const std::string in_ = (demo_ / "in").string();
};

TEST_F(MailDelivery, DemoFileArrivesAsMailWithItsAttachment) {
  auto host = startHost();
  writeFile(demo_ / "in" / "report 1.txt", "quarterly figures\n");
  EXPECT_EQ("FILENEW " + in_ + "/report 1.txt done", nextZtrunLine(*host));

  PipedChild postman({(service_ / "ztPostMan").string(), "-run"});
  ASSERT_TRUE(peer_.waitForMessages(1)) << postman.remainingOutput();
  const std::string eml = peer_.messagePath(1);
  EXPECT_EQ(mimeQuery(eml, "m['To']"), "demo@localhost.localdomain");
  EXPECT_EQ(mimeQuery(eml, "m['Subject'].split('] ', 1)[1]"), "FILENEW: report 1.txt");
  EXPECT_EQ(mimeQuery(eml, "[p.get_filename() for p in m.iter_attachments()]"), "['report 1.txt']");
  EXPECT_EQ(mimeQuery(eml, "next(m.iter_attachments()).get_content()"), "quarterly figures\n");
  EXPECT_EQ(mimeQuery(eml, "m.get_body(('plain',)).get_content().splitlines()[:2]"),
            "['A new file arrived:', '" + in_ + "/report 1.txt']");
  // Sent mail is filed.
  EXPECT_TRUE(eventually([&] {
    std::error_code ec;
    return fs::directory_iterator(config_ / "System.Mail" / "Sent", ec) != fs::directory_iterator();
  }));
  stop(*host, postman);
}

// A name that spells an inclusion ("@@@path@@@") in the body brings no file
// into the mail: the service reads the file with the rights of the queue's
// owner, a root host's for any account that writes into its watched folder.
// The task's own inclusion still counts.
TEST_F(MailDelivery, ANameThatSpellsAnInclusionBringsNoFileIntoTheMail) {
  const fs::path outside = root_.path() / "outside";
  writeFile(outside / "secret", "root only");
  writeFile(outside / "footer", "the footer");
  writeFile(config_ / "mail.config",
            replaceAll(readFile(config_ / "mail.config"), "$DT:%Y-%m-%d %H:%M:%S$~",
                       "@@@" + (outside / "footer").string() + "@@@~"));
  auto host = startHost();
  // "$FP$/$FN$" of this file reads "…/in/@@@<outside>/secret@@@".
  const fs::path spelled = demo_ / "in" / ("@@@" + outside.string().substr(1)) / "secret@@@";
  writeFile(spelled, "x");
  EXPECT_EQ("FILENEW " + spelled.string() + " done", nextZtrunLine(*host));

  PipedChild postman({(service_ / "ztPostMan").string(), "-run"});
  ASSERT_TRUE(peer_.waitForMessages(1)) << postman.remainingOutput();
  const std::string body = mimeQuery(peer_.messagePath(1), "m.get_body(('plain',)).get_content()");
  EXPECT_EQ(body.find("root only"), std::string::npos) << body;
  EXPECT_NE(body.find(replaceAll(spelled.string(), "@@@", "@@ @") + "\nthe footer"),
            std::string::npos)
      << body;
  stop(*host, postman);
}

}  // namespace
}  // namespace zt::test
