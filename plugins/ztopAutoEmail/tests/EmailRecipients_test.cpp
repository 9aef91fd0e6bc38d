/*
 * Calls the recipient and variable functions directly with a hand-built EmailEvent instead of
 * going through the plugin. checkRecipients splits and checks a setting. resolveRecipients follows
 * recipient files, mirror folders and $CALL command lines into to/cc/bcc, subject and body.
 * runCallCommand runs one command with its result file. expandVariables, expandUrls and
 * readUserVariables cover the text replacements. RecipientFilesTest places the event file three
 * folders below a watched root and collects notes as level:text pairs so that tests can search
 * them.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/os/system/Clock.h"
#include "platform/os/system/ComputerName.h"
#include "plugins/ztopAutoEmail/EmailRecipients.h"
#include "plugins/ztopAutoEmail/EmailVariables.h"
#include "tests/support/TempInstallation.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/TestClock.h"

namespace zt {
namespace {

namespace fs = std::filesystem;

// Leaves text unexpanded, so resolved addresses show exactly what the files and settings hold.
std::string identity(const std::string& text) { return text; }

// Lines split at ~ and at any line break; blank lines are dropped and leading spaces trimmed.
// Prefixes are matched in any case, but "$call:" in lower case is rejected. "@" lines and "$CALL:"
// lines pass unchecked here. The space after "TO:" ends up inside the angle brackets and fails.
// The error text shows "John" lower-cased. An empty setting is valid and gives no lines.
TEST(EmailRecipients, CheckTable) {
  static const struct {
    const char* setting;
    bool ok;
    const char* linesOrError;
  } kCases[] = {
      {"TO:a@b.cc~cc:<c@d.ee>", true, "TO:a@b.cc|cc:<c@d.ee>|"},
      {"  To:A@B.cc\r\n\r\n~~bcc:x@y.zz~", true, "To:A@B.cc|bcc:x@y.zz|"},
      {"@x~$CALL:x$", true, "@x|$CALL:x$|"},
      {"TO: a@b.cc", false, "Email address < a@b.cc> doesn't seem to be valid."},
      {"$call:x$", false,
       "Email address $call:x$ isn't valid. An address must start with \"TO:\", \"CC:\" or "
       "\"BCC:\"."},
      {"John", false,
       "Email address john isn't valid. An address must start with \"TO:\", \"CC:\" or \"BCC:\"."},
      {"", true, ""},
  };
  for (const auto& c : kCases) {
    std::string error;
    std::vector<std::string> lines;
    EXPECT_EQ(checkRecipients(c.setting, error, lines), c.ok) << c.setting;
    std::string got;
    for (const auto& l : lines) got += l + "|";
    EXPECT_EQ(c.ok ? got : error, c.linesOrError) << c.setting;
  }
}

class RecipientFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    watched_ = inst_.root() / "watched";
    deep_ = watched_ / "a" / "b" / "c";
    fs::create_directories(deep_);
    event_.taskName = inst_.task();
    event_.runNumber = 3;
    event_.eventNumber = 4;
    event_.watchedDir = watched_.string();
    event_.file = (deep_ / "f.txt").string();
    event_.reason = "FILENEW";
    event_.notes = &notes_;
  }
  // On failure, ADD_FAILURE reports the error, and the comma expression makes resolve return
  // false.
  bool resolve(const std::string& setting, ResolvedRecipients& r) {
    std::string error;
    return resolveRecipients(setting, event_, deep_.string(), identity, r, error) ||
           (ADD_FAILURE() << error, false);
  }
  std::string noteText() const {
    std::string out;
    for (const auto& [level, text] : notes_) out += std::to_string(level) + ":" + text + "\n";
    return out;
  }

  test::TempInstallation inst_;
  fs::path watched_;
  fs::path deep_;
  EmailEvent event_;
  std::vector<std::pair<int, std::string>> notes_;
};

TEST_F(RecipientFilesTest, UpwardMirrorAndIniPart) {
  test::writeFile(watched_ / "r.txt",
                  "; who gets it\n\nTO:John Doe <j@x.yy>\r\n<k@x.yy>\nnot an address\n"
                  "[subject]\nsubject=From the file\n[body]\nbodymax=2\nbody1=one\nbody2=two\n");
  ResolvedRecipients r;
  // "@@!" searches upward from the event's folder and finds r.txt at the watched root. Comment
  // lines, blank lines and "not an address" add nothing. A display name's spaces become
  // underscores. The [subject] and [body] sections fill the subject and body.
  ASSERT_TRUE(resolve("@@!r.txt~cc:<c@x.yy>", r));
  EXPECT_EQ(r.to, "John_Doe_<j@x.yy>;<k@x.yy>");
  EXPECT_EQ(r.cc, "<c@x.yy>");
  EXPECT_EQ(r.file, (watched_ / "r.txt").string());
  EXPECT_EQ(r.subject, "From the file");
  EXPECT_EQ(r.body, "one\ntwo\n");

  // Lines the file does not hold are empty up to its last one, and none
  // follow it, however many bodymax names.
  test::writeFile(watched_ / "n.txt",
                  "TO:<n@x.yy>\n[body]\nbodymax=1000000\nBODY1=one\nbody3=three\nbody04=x\n");
  ASSERT_TRUE(resolve("@@!n.txt", r));
  EXPECT_TRUE(r.body == "one\n\nthree\n") << r.body.size() << " bytes";
  test::writeFile(watched_ / "n.txt", "TO:<n@x.yy>\n[body]\nbodymax=1\nbody1=one\nbody3=three\n");
  ASSERT_TRUE(resolve("@@!n.txt", r));
  EXPECT_EQ(r.body, "one\n");

  // Without "!" only the event's own folder counts.
  ASSERT_TRUE(resolve("@@r.txt~TO:<t@x.yy>", r));
  EXPECT_EQ(r.to, "<t@x.yy>");
  EXPECT_NE(
      noteText().find("2:Could not open file with email recipients " + (deep_ / "r.txt").string()),
      std::string::npos)
      << noteText();

  // The mirror folder: the event's folder below another root.
  const fs::path mirror = inst_.root() / "mirror";
  fs::create_directories(mirror / "a" / "b");
  test::writeFile(mirror / "a" / "b" / "m.txt", "BCC:<m@x.yy>\n");
  // The event folder's place below the watched root (a/b/c) is looked up under the mirror root,
  // and the upward search finds a/b/m.txt. The empty subject shows that reusing r does not keep
  // fields from the earlier resolve.
  ASSERT_TRUE(resolve("@@" + mirror.string() + "/@!m.txt", r));
  EXPECT_EQ(r.bcc, "<m@x.yy>");
  EXPECT_EQ(r.subject, "");

  // A plain path, case kept.
  test::writeFile(inst_.root() / "Plain.TXT", "TO:<p@x.yy>\n");
  ASSERT_TRUE(resolve("@" + (inst_.root() / "Plain.TXT").string(), r));
  EXPECT_EQ(r.to, "<p@x.yy>");
}

TEST_F(RecipientFilesTest, FilesNamingThemselvesEndAndRunNoCommands) {
  const fs::path marker = inst_.root() / "pwned";
  // self.txt names itself and other.txt, and other.txt names self.txt again. Each file contributes
  // its addresses once. The $CALL line from inside a file is not run and gives a level-1 note.
  test::writeFile(watched_ / "self.txt", "@" + (watched_ / "self.txt").string() + "\n@" +
                                             (watched_ / "other.txt").string() +
                                             "\nTO:<s@x.yy>\n$CALL:touch " + marker.string() +
                                             "$\n");
  test::writeFile(watched_ / "other.txt", "@" + (watched_ / "self.txt").string() + "\n<o@x.yy>\n");
  ResolvedRecipients r;
  ASSERT_TRUE(resolve("@" + (watched_ / "self.txt").string(), r));
  EXPECT_EQ(r.to, "<s@x.yy>;<o@x.yy>");
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_NE(noteText().find("1:Command not run"), std::string::npos) << noteText();
}

TEST_F(RecipientFilesTest, CommandLinesGiveRecipientsAndKeepFileNamesOutOfTheShell) {
  // The script answers with recipient lines, one of them a command that must
  // not run, and keeps its first argument.
  const fs::path script = inst_.root() / "who.sh";
  // The script writes three result lines, the last a $CALL that must not run. It then appends its
  // first argument to "arg" next to the result file.
  test::writeFile(script,
                  "printf '%s\\n' \"TO:<$ZT_EMAIL_PART@x.yy>\" \"<$ZT_CALLEDFROMSETUP@x.yy>\" "
                  "'$CALL:touch pwned$' > \"$ZT_RESULTFILE\"\n"
                  "printf '%s' \"$1\" >> \"$(dirname \"$ZT_RESULTFILE\")/arg\"\n");
  // A quoted reference passes the whole file name as one argument. Unquoted, it splits only at
  // whitespace: ';', '&', $( and backticks reach the script as plain text.
  static const struct {
    const char* name;
    const char* reference;
    const char* arg;
  } kCases[] = {
      {"x;touch pwned", "\"%ZT_FILE_N%\"", "x;touch pwned"},
      {"x;touch pwned", "%ZT_FILE_N%", "x;touch"},
      {"a & b", "\"%ZT_FILE_N%\"", "a & b"},
      {"a & b", "%ZT_FILE_N%", "a"},
      {"$(touch pwned)`touch pwned`", "%ZT_FILE_N%", "$(touch"},
  };
  const fs::path arg = inst_.taskDir() / "arg";
  for (const auto& c : kCases) {
    fs::remove(arg);
    notes_.clear();
    event_.file = (deep_ / c.name).string();
    const std::string line = "$CALL:sh '" + script.string() + "' " + c.reference + "$";
    ResolvedRecipients r;
    // The same command twice runs once.
    ASSERT_TRUE(resolve(line + "~" + line, r)) << c.name;
    EXPECT_EQ(r.to, "<TO@x.yy>;<N@x.yy>") << c.name;
    EXPECT_EQ(test::readFile(arg), c.arg) << c.name;
    EXPECT_NE(noteText().find("1:Command not run"), std::string::npos) << noteText();
  }
  // Looks in every folder a stray command could have run in.
  for (const fs::path& dir : {fs::current_path(), inst_.root(), inst_.taskDir(), deep_}) {
    EXPECT_FALSE(fs::exists(dir / "pwned")) << dir;
  }
}

TEST_F(RecipientFilesTest, LinesEndAtTheCapAndAtACommandLeftOpen) {
  std::string many;
  // 1200 lines, but together with the setting's own line the cap is 1000. So 999 addresses, 998
  // separators, are taken, and the cap note appears exactly once.
  for (int i = 1; i <= 1200; ++i) many += "<a" + std::to_string(i) + "@x.yy>\n";
  test::writeFile(watched_ / "many.txt", many);
  ResolvedRecipients r;
  // The setting's own line counts: 999 lines of the file are taken.
  ASSERT_TRUE(resolve("@" + (watched_ / "many.txt").string(), r));
  EXPECT_EQ(std::count(r.to.begin(), r.to.end(), ';'), 998);
  EXPECT_NE(r.to.find(";<a999@x.yy>"), std::string::npos);
  EXPECT_EQ(r.to.find("<a1000@x.yy>"), std::string::npos);
  const std::string notes = noteText();
  const std::string cap = "1:Too many recipient lines";
  EXPECT_NE(notes.find(cap), std::string::npos) << notes;
  EXPECT_EQ(notes.find(cap), notes.rfind(cap)) << notes;

  // A command without its closing "$" runs nothing and ends the lines.
  const fs::path marker = inst_.root() / "ran";
  ASSERT_TRUE(resolve("TO:<a@x.yy>~$CALL:touch " + marker.string() + "~TO:<b@x.yy>", r));
  EXPECT_EQ(r.to, "<a@x.yy>");
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(RecipientFilesTest, CommandResults) {
  // With a 300 ms limit, the sleep 20 case ends in the timeout message. The result file is named
  // after the run and event numbers, 3 and 4.
  event_.callTimeoutMs = 300;
  const std::string result = (inst_.taskDir() / "filterscript_3_4.txt").string();
  static const struct {
    const char* command;
    // Outputs are trimmed. %NAME% references work like the environment variables. A failing exit
    // code is reported with the command, and a missing result file is reported as its path plus ":
    // Not Found". The result file is gone after every call.
    const char* want;  // "@" stands for the result file's path
  } kCases[] = {
      {"printf '  hi  ' > \"$ZT_RESULTFILE\"", "hi"},
      {"true > \"$ZT_RESULTFILE\"", ""},
      // The interpreter-neutral form the settings use.
      {"printf hi > %ZT_RESULTFILE%", "hi"},
      {"printf '%s' %ZT_EMAIL_PART% > \"%ZT_FILTERRESULT%\"", "BODY"},
      {"exit 3", "exit 3: exit code 3"},
      {"true", "@: Not Found"},
      {"sleep 20", "sleep 20: timed out after 1 s"},
  };
  // A command that names its result file by the references the settings
  // use would otherwise leave files of those names in the working folder.
  const char* kStray[] = {"%ZT_RESULTFILE%", "%ZT_FILTERRESULT%"};
  // Clears leftovers from earlier runs so that the check below sees only this test's effect.
  for (const char* stray : kStray) fs::remove(fs::current_path() / stray);
  for (const auto& c : kCases) {
    std::string want = c.want;
    if (want[0] == '@') want = result + want.substr(1);
    EXPECT_EQ(runCallCommand(c.command, event_, "BODY"), want) << c.command;
    EXPECT_FALSE(fs::exists(result)) << c.command;
  }
  for (const char* stray : kStray) EXPECT_FALSE(fs::exists(fs::current_path() / stray)) << stray;
  // What an overstaying command started goes with it: no late answer.
  const fs::path pid = inst_.root() / "pid";
  // The background child would write "late" after one second. The test expects it to be killed
  // with the command, so the process id stops answering kill(pid, 0) and no result file appears.
  const std::string late =
      "(sleep 1; echo late > \"$ZT_RESULTFILE\") & echo $! > '" + pid.string() + "'; sleep 20";
  EXPECT_EQ(runCallCommand(late, event_, "BODY"), late + ": timed out after 1 s");
  const int lateWriter = std::stoi(test::readFile(pid));
  EXPECT_TRUE(test::eventually([&] { return ::kill(lateWriter, 0) != 0; }));
  EXPECT_FALSE(fs::exists(result));
}

TEST(EmailVariables, ExpandTable) {
  os::setClockForTesting([] { return os::fromLocalTime({2024, 5, 7, 14, 3, 9, 7}); });
  EmailEvent event;
  event.file = "/data/in/a b.txt";
  event.reason = "FILENEW";
  UserVariables vars;
  vars.names = {"FILENEW", "WHO"};
  vars.values = {"New file", "$WHO$ again"};
  static const struct {
    const char* text;
    const char* want;
  } kCases[] = {
      {"$DT:%Y%m%d$-$DT:%Y%m%d$", "20240507-20240507"},
      {"$DT:%H$$:$FN$", "14$:a b.txt"},
      {"$FP$|$RS$|$WHO$", "/data/in|New file|$WHO$ again"},
      {"$DT:$DT:%Y$", "DT:%Y$"},
      {"$CALL:x", "$CALL:x"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(expandVariables(c.text, event, vars, "SUBJECT", false), c.want) << c.text;
  }
  EXPECT_EQ(expandVariables("$COMP$", event, vars, "SUBJECT", false), os::computerName());
  event.reason = "FILEDEL";
  // A reason with no user variable leaves $RS$ untouched.
  EXPECT_EQ(expandVariables("$RS$", event, vars, "SUBJECT", false), "$RS$");
  os::resetClockForTesting();
}

TEST(EmailVariables, UrlTable) {
  static const struct {
    const char* text;
    const char* want;
  } kCases[] = {
      {"see $URL(C:\\a b\\c d.txt)!", "see C:/a%20b/c%20d.txt!"},
      {"$URL(/x/f(1).txt)", "/x/f(1).txt"},
      {"$URL(/x/a+b&c~\xC3\xA4.txt)", "/x/a%2Bb%26c%7E%C3%A4.txt"},
      {"$URL($URL(a))", "%24URL(a)"},
      {"$URL(open", "$URL(open"},
  };
  for (const auto& c : kCases) EXPECT_EQ(expandUrls(c.text), c.want) << c.text;
}

TEST(EmailVariables, UserVariablesFile) {
  test::TempDir dir;
  // Names lose their '$' and surrounding spaces and become upper-case. The value runs from the
  // first '=' to the line end without the CR. Lines that are comments, blank, nameless or without
  // '=' are skipped, so one pair is left.
  test::writeFile(dir.file("v.txt"), "; comment\n\n $filenew$ =New: x=y\r\n=nothing\nplain\n");
  const UserVariables v = readUserVariables(dir.file("v.txt"));
  ASSERT_EQ(v.names.size(), 1u);
  EXPECT_EQ(v.names[0], "FILENEW");
  EXPECT_EQ(v.values[0], "New: x=y");
}

}  // namespace
}  // namespace zt
