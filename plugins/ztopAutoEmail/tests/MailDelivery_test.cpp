// The mail demo end to end: ztrun runs the e-mail plug-in on a new file, the
// mail service (ztPostMan -run) sends what it queued to a real SMTP server,
// and the message that arrives is taken apart by Python's e-mail parser.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/tests/ZtrunOutput.h"
#include "tests/support/PipedChild.h"
#include "tests/support/SmtpPeer.h"
#include "tests/support/TestSupport.h"
#include "ztLib/Text.h"

namespace zt::test {
namespace {

namespace fs = std::filesystem;

TEST(MailDelivery, DemoFileArrivesAsMailWithItsAttachment) {
  SmtpPeer peer;
  TempDir root;
  const fs::path demo = root.path() / "mail demo";
  std::string out;
  ASSERT_EQ(0, runCapturingOutput({"bash", (sourceDir() / "scripts" / "demo").string(), "--setup",
                                   demo.string(), "mail"},
                                  out))
      << out;
  const fs::path config = demo / "config";
  // The demo's mail settings, pointed at this test's server.
  writeFile(config / "emailsettings.ini",
            replaceAll(readFile(config / "mail.emailsettings.ini"), "smtpport=2525",
                       "smtpport=" + std::to_string(peer.port())));
  // The service finds the configuration through the file beside it.
  const fs::path service = root.path() / "service";
  fs::create_directories(service);
  fs::copy_file(stageDir() / "ztPostMan", service / "ztPostMan");
  writeFile(service / "Zentorra.ini", "[Zentorra]\r\nconfigdirectory=" + config.string() + "\r\n");
  // The queue's named mutex and the service's stop event are shared by the
  // processes of this test and no one else's.
  setenv("ZT_OBJECT_NAMESPACE", ("maildemo" + std::to_string(::getpid())).c_str(), 1);
  setenv("LD_LIBRARY_PATH", stageDir().c_str(), 1);
  unsetenv("NOTIFY_SOCKET");
  unsetenv("INVOCATION_ID");

  const std::string in = (demo / "in").string();
  PipedChild host({(stageDir() / "ztrun").string(), "--config-dir", config.string(), "mail"});
  bool watching = false;
  for (int i = 0; i < 10 && !watching; ++i) watching = nextZtrunLine(host) == "Watching " + in;
  ASSERT_TRUE(watching);
  writeFile(demo / "in" / "report 1.txt", "quarterly figures\n");
  EXPECT_EQ("FILENEW " + in + "/report 1.txt done", nextZtrunLine(host));

  PipedChild postman({(service / "ztPostMan").string(), "-run"});
  ASSERT_TRUE(peer.waitForMessages(1)) << postman.remainingOutput();
  const std::string eml = peer.messagePath(1);
  EXPECT_EQ(mimeQuery(eml, "m['To']"), "demo@localhost.localdomain");
  EXPECT_EQ(mimeQuery(eml, "m['Subject'].split('] ', 1)[1]"), "FILENEW: report 1.txt");
  EXPECT_EQ(mimeQuery(eml, "[p.get_filename() for p in m.iter_attachments()]"),
            "['report 1.txt']");
  EXPECT_EQ(mimeQuery(eml, "next(m.iter_attachments()).get_content()"),
            "quarterly figures\n");
  EXPECT_EQ(mimeQuery(eml, "m.get_body(('plain',)).get_content().splitlines()[:2]"),
            "['A new file arrived:', '" + in + "/report 1.txt']");
  // Sent mail is filed.
  EXPECT_TRUE(eventually([&] {
    std::error_code ec;
    return fs::directory_iterator(config / "System.Mail" / "Sent", ec) != fs::directory_iterator();
  }));

  EXPECT_EQ(0, runCapturingOutput({(service / "ztPostMan").string(), "-stop"}, out)) << out;
  postman.finish(10000);
  EXPECT_EQ(0, kill(host.pid(), SIGINT));
  EXPECT_EQ(0, host.wait());
}

}  // namespace
}  // namespace zt::test
