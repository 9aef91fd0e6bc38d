#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/processes/Module.h"
#include "platform/os/processes/Process.h"
#include "tests/support/PipedChild.h"
#include "tests/support/TempInstallation.h"
#include "tests/support/TestSupport.h"
#include "ztLib/DynamicNameFunctions.h"
#include "ztLib/DynamicNameResolver.h"

namespace zt {
namespace {

namespace fs = std::filesystem;

CDynamicNameResolver resolverFor(const std::string& task, bool sample = false) {
  return CDynamicNameResolver(sample, "", {}, {}, task, 7, 9, "/Mon/a b/f.txt", "", "FILENEW",
                              false);
}

std::string functions(const std::string& text) {
  CDynamicNameResolver r = resolverFor("Task");
  return r.ResolveFunctions(text, 0);
}

TEST(DynamicNameFunctions, StringFunctions) {
  static const struct {
    const char* text;
    const char* want;
  } kCases[] = {
      {"{left{3,abcdef}}", "abc"},
      {"{left{10,abc}}", "abc"},
      {"{left{ 3 ,abcdef}}", "abc"},
      {"{left{x,abc}}", ""},  // no digits: 0
      {"{right{2,abcdef}}", "ef"},
      {"{cutright{2,abcdef}}", "abcd"},
      {"{cutright{9,abc}}", ""},
      {"{stringbefore{_,a_b_c}}", "a"},
      {"{stringafter{_,a_b_c}}", "b_c"},
      {"{stringbefore{#,abc}}", "abc"},
      {"{stringafter{#,abc}}", "abc"},
      {"{index{c,abc}}", "3"},
      {"{index{x,abc}}", "0"},
      {"{substring{1,2,abcdef}}", "bc"},
      {"{substring{4,9,abcdef}}", "ef"},
      {"{substring{9,2,abc}}", ""},
      {"{substring{1,9223372036854775807,abcdef}}", "bcdef"},  // no overflow at the end
      {"{replace{a,o,banana}}", "bonono"},
      {"{replace{,o,banana}}", "banana"},
      {"{replace{A,o,banana}}", "banana"},
      {"{reverse{abc}}", "cba"},
      {"{lower{AbC}}", "abc"},
      {"{upper{m\xC3\xA4rz}}", "M\xC3\x84RZ"},
      {"{title{hello WORLD}}", "Hello World"},
      {"{title{ a\tb}}", " A\tB"},
      // Whole code points: Ä is two bytes, one character.
      {"{left{2,\xC3\x84x\xC3\x84}}", "\xC3\x84x"},
      {"{reverse{\xC3\x84x}}", "x\xC3\x84"},
      {"{index{x,\xC3\x84x}}", "2"},
      // The last argument keeps its commas and blanks.
      {"{left{4, a,b,c}}", " a,b"},
      {"{replace{b,,a,b,c}}", "a,,c"},
      // Nesting: inner tags first, each in a full pass of its own.
      {"{left{3,{upper{abcdef}}}}", "ABC"},
      {"{upper{{left{2,{reverse{xyz}}}}}}", "ZY"},
      {"x{lower{A}}y{lower{B}}z", "xaybz"},
      // Errors keep the tag; later kinds still run.
      {"{left{-1,abc}}{upper{x}}", "{left{-1,abc}}X"},
      {"{left{abc}}", "{left{abc}}"},
      {"{substring{1,abc}}", "{substring{1,abc}}"},
      {"{replace{a,b}}", "{replace{a,b}}"},
      {"{random{1}}", "{random{1}}"},
      {"{random{-1,5}}", "{random{-1,5}}"},
      {"{random{3,2}}", "{random{3,2}}"},  // an empty range
      {"{random{4,4}}", "4"},
      // An unclosed tag stays.
      {"{upper{abc}", "{upper{abc}"},
      {"{xyz{a}}", "{xyz{a}}"},
      // A module name with a path never leaves the resolvers folder.
      {"{code{../x.so,p}}", "{code{../x.so,p}}"},
      {"{code{/tmp/x.so,p}}", "{code{/tmp/x.so,p}}"},
      {"{code{sub/x.sh,p}}", "{code{sub/x.sh,p}}"},
      {"{code{x.txt,p}}", "{code{x.txt,p}}"},
      {"{code{nocomma.so}}", "{code{nocomma.so}}"},
  };
  for (const auto& c : kCases) EXPECT_EQ(functions(c.text), c.want) << c.text;
}

TEST(DynamicNameFunctions, RandomStaysInItsRange) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const int v = std::atoi(functions("{random{1,6}}").c_str());
    EXPECT_GE(v, 1);
    EXPECT_LE(v, 6);
    // Counted from min with the range's absolute size.
    const int w = std::atoi(functions("{random{6,1}}").c_str());
    EXPECT_GE(w, 6);
    EXPECT_LE(w, 9);
    seen.insert(std::to_string(v));
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  EXPECT_GT(seen.size(), 1u);
  // Ends of the 64-bit range: min plus the random part is larger than the
  // largest 64-bit value, and the range from 0 has one more value than it.
  for (int i = 0; i < 5; ++i) {
    const std::string text = functions("{random{9223372036854775807,0}}");
    ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(text[0]))) << text;
    const uint64_t high = std::stoull(text);
    EXPECT_GE(high, 9223372036854775807u);
    EXPECT_LE(high, 9223372036854775807u + 32767u);
    EXPECT_LE(std::stoull(functions("{random{0,9223372036854775807}}")), 32767u);
  }
}

TEST(DynamicNameFunctions, InsertedResultsAreNeverEvaluatedAgain) {
  // A value holding its own tag ends, and it is not read as a tag by the
  // kinds after it.
  ::setenv("ZT_TEST_LOOP", "{environment{ZT_TEST_LOOP}}{upper{x}}{sequence{/tmp/zt-no}}", 1);
  CDynamicNameResolver r(false, "<{environment{ZT_TEST_LOOP}}>", {}, {}, "T", 1, 1, "/m/f", "",
                         "FILENEW", false);
  EXPECT_EQ(r.Resolve("/m/f", "/m"),
            "<{environment{ZT_TEST_LOOP}}{upper{x}}{sequence{/tmp/zt-no}}>");
  EXPECT_FALSE(fs::exists("/tmp/zt-no"));
  ::setenv("ZT_TEST_LOOP", "Value", 1);
  EXPECT_EQ(functions("{lower{{environment{ZT_TEST_LOOP}}}}"), "value");
  EXPECT_EQ(functions("[{environment{ZT_TEST_NOT_SET}}]"), "[]");
  ::setenv("ZT_TEST_LOOP", std::string(1024, 'a').c_str(), 1);
  EXPECT_EQ(functions("[{environment{ZT_TEST_LOOP}}]"), "[]");
  ::unsetenv("ZT_TEST_LOOP");
}

TEST(DynamicNameFunctions, SequenceCountsOnAndSampleModeLeavesTheFile) {
  test::TempDir dir;
  const std::string counter = dir.file("a.txt");
  EXPECT_EQ(functions("n{sequence{" + counter + "}}"), "n1");
  EXPECT_EQ(test::readFile(counter), "1");
  EXPECT_EQ(functions("{sequence{" + counter + "}}"), "2");
  EXPECT_EQ(test::readFile(counter), "2");
  CDynamicNameResolver sample = resolverFor("T", true);
  EXPECT_EQ(sample.ResolveFunctions("{sequence{" + counter + "}}", 0), "3");
  EXPECT_EQ(test::readFile(counter), "2");
  // 64-bit values; a line end after the number is read too.
  test::writeFile(counter, "4294967296\r\n");
  EXPECT_EQ(NextSequenceNumber(counter, false), "4294967297");
  EXPECT_EQ(test::readFile(counter), "4294967297");
  // After the largest value, and after one too large to read, it starts
  // again at 1.
  test::writeFile(counter, "9223372036854775807");
  EXPECT_EQ(NextSequenceNumber(counter, false), "1");
  test::writeFile(counter, "9223372036854775808");
  EXPECT_EQ(NextSequenceNumber(counter, false), "1");
}

// A file titled ".." (named "...txt") must not lead the counter out of the
// folder the template names, onto a file beside it.
TEST(DynamicNameFunctions, AFileNameNeverLeadsTheCounterOutOfItsFolder) {
  test::TempDir dir;
  fs::create_directories(dir.file("cnt/a"));
  test::writeFile(dir.file("seq"), "precious");
  const std::string templ = "{sequence{" + dir.file("cnt") + "/{filetitle}/seq}}";
  const auto resolve = [&](const std::string& file) {
    CDynamicNameResolver r(false, templ, {}, {}, "T", 1, 1, file, "", "FILENEW", false);
    return r.Resolve(file, "/m");
  };
  EXPECT_EQ(resolve("/m/a.txt"), "1");
  EXPECT_EQ(test::readFile(dir.file("cnt/a/seq")), "1");
  EXPECT_EQ(resolve("/m/...txt"), "{sequence{" + dir.file("cnt") + "/../seq}}");
  EXPECT_EQ(test::readFile(dir.file("seq")), "precious");
}

// A counter's folder may be one that another account writes into: a link
// at the counter's name to a file of root's, a dangling link, a FIFO, or the
// folder swapped for a link to a folder of root's at any moment. Nothing is
// read or written through them and nothing waits; the counter replaces what
// was planted at its name.
TEST(DynamicNameFunctions, TheCounterGoesThroughNothingPlantedThere) {
  ZT_SKIP_UNLESS_ROOT("to give links another owner");
  test::TempDir dir;
  const std::string rootOnly = dir.file("rootonly");
  const std::string secret = rootOnly + "/c.txt";
  test::writeFile(secret, "41");
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  const std::string counter = dir.file("cnt/c.txt");
  fs::create_directories(dir.file("cnt"));
  static const char* const kPlanted[] = {"link", "dangling", "fifo", "swapped folder"};
  for (const std::string planted : kPlanted) {
    fs::remove(counter);
    if (planted == "link") test::plantLinkOfAnotherOwner(secret, counter);
    if (planted == "dangling") test::plantLinkOfAnotherOwner(rootOnly + "/made", counter);
    if (planted == "fifo") {
      ASSERT_EQ(::mkfifo(counter.c_str(), 0666), 0);
    }
    if (planted != "swapped folder") {
      EXPECT_TRUE(test::finishesWithin(
          std::chrono::seconds(20),
          [&] { EXPECT_EQ(NextSequenceNumber(counter, false), "1") << planted; }, counter))
          << planted << ": the counter waited at the name";
      EXPECT_EQ(test::readFile(counter), "1") << planted;
      EXPECT_FALSE(fs::is_symlink(counter)) << planted;
    } else {
      const test::LinkSwapper swapper(dir.file("cnt"), rootOnly);
      for (int round = 0; round < 300 && test::readFile(secret) == "41"; ++round) {
        NextSequenceNumber(counter, false);
      }
    }
    EXPECT_EQ(test::readFile(secret), "41") << planted;
    EXPECT_FALSE(fs::exists(rootOnly + "/made")) << planted;
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(rootOnly)) left.push_back(e.path());
  EXPECT_EQ(left, std::vector<std::string>{secret});
}

std::unique_ptr<os::ChildProcess> startSequenceProbe(const std::string& counter, int count,
                                                     const std::string& output) {
  const char* probe = std::getenv("ZT_SEQUENCE_PROBE");
  EXPECT_NE(probe, nullptr);
  return os::ChildProcess::start({"/bin/sh", "-c", "exec \"$0\" \"$1\" \"$2\" > \"$3\"", probe,
                                  counter, std::to_string(count), output},
                                 os::environmentWith({}));
}

TEST(DynamicNameFunctions, SequenceIsSharedAcrossProcesses) {
  test::TempDir dir;
  const std::string counter = dir.file("c.txt");
  auto a = startSequenceProbe(counter, 200, dir.file("a.out"));
  auto b = startSequenceProbe(counter, 200, dir.file("b.out"));
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->wait(60000), os::WaitStatus::kSignaled);
  ASSERT_EQ(b->wait(60000), os::WaitStatus::kSignaled);
  EXPECT_EQ(a->exitCode(), 0);
  EXPECT_EQ(b->exitCode(), 0);
  std::set<int> values;
  for (const char* out : {"a.out", "b.out"}) {
    std::istringstream lines(test::readFile(dir.file(out)));
    for (std::string line; std::getline(lines, line);) values.insert(std::stoi(line));
  }
  ASSERT_EQ(values.size(), 400u);
  EXPECT_EQ(*values.begin(), 1);
  EXPECT_EQ(*values.rbegin(), 400);
  EXPECT_EQ(test::readFile(counter), "400");
}

TEST(DynamicNameFunctions, SequenceSurvivesAKillAtAnyPoint) {
  test::TempDir dir;
  const std::string counter = dir.file("k.txt");
  long last = 0;
  for (int round = 0; round < 15; ++round) {
    auto child = startSequenceProbe(counter, 100000, "/dev/null");
    ASSERT_TRUE(child);
    ASSERT_TRUE(test::eventually([&] { return fs::exists(counter); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + round * 3));
    child->signal(SIGKILL);
    ASSERT_EQ(child->wait(10000), os::WaitStatus::kSignaled);
    const std::string content = test::readFile(counter);
    ASSERT_FALSE(content.empty()) << "round " << round;
    const long value = std::stol(content);
    EXPECT_GE(value, last) << "round " << round;
    last = value;
  }
  EXPECT_GT(last, 0);
}

class ResolverCodeTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(resolvers()); }
  void TearDown() override { setSampleErrorNotifier(nullptr); }
  fs::path resolvers() const { return inst_.inst() / "Resolvers"; }
  void script(const std::string& name, const std::string& body) const {
    const fs::path p = resolvers() / name;
    test::writeFile(p, body);
    fs::permissions(p, fs::perms::owner_all);
  }
  fs::path resultFile() const { return inst_.taskDir() / "filterscript_7_9.txt"; }
  std::string code(const std::string& text, bool sample = false) {
    CDynamicNameResolver r(sample, "", {}, {}, inst_.task(), 7, 9, "/Mon/a b/f.txt", "", "FILENEW",
                           false, scriptTimeoutMs_);
    return r.ResolveFunctions(text, 0);
  }

  test::TempInstallation inst_;
  uint32_t scriptTimeoutMs_ = kFilterScriptTimeoutMs;
};

TEST_F(ResolverCodeTest, ModuleIsLoadedOnceAndAnswers) {
  const char* module = std::getenv("ZT_TEST_RESOLVER");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(code("{code{upper.so,x}}"), "{code{upper.so,x}}");  // not there yet
  fs::copy_file(module, resolvers() / "upper.so");
  EXPECT_EQ(code("<{code{upper.so,ab,c}}>"), "<AB,C#1>");
  // It stays loaded: the same copy answers with the file gone.
  fs::remove(resolvers() / "upper.so");
  EXPECT_EQ(code("{code{upper.so,d}}"), "D#2");
  // Another path is another module; the suffix compares without case.
  fs::copy_file(module, resolvers() / "other.SO");
  EXPECT_EQ(code("{code{other.SO,e}}"), "E#1");
  // Without the export, or not a module at all: the tag stays.
  const char* plain = std::getenv("ZT_OS_TEST_MODULE");
  ASSERT_NE(plain, nullptr);
  fs::copy_file(plain, resolvers() / "plain.so");
  test::writeFile(resolvers() / "text.so", "not a module");
  EXPECT_EQ(code("{code{plain.so,e}}{code{text.so,e}}"), "{code{plain.so,e}}{code{text.so,e}}");
  // The parameter's own tags are evaluated first.
  fs::copy_file(module, resolvers() / "nested.so");
  EXPECT_EQ(code("{code{nested.so,{lower{A}}b}}"), "AB#1");
}

// A plug-in (or a private copy of one) that is unloaded takes the resolver
// modules it loaded with it: loaded again, it gets a fresh copy.
TEST_F(ResolverCodeTest, ResolversGoWithTheModuleThatLoadedThem) {
  const char* module = std::getenv("ZT_TEST_RESOLVER");
  const char* user = std::getenv("ZT_TEST_RESOLVER_USER");
  ASSERT_NE(module, nullptr);
  ASSERT_NE(user, nullptr);
  const fs::path upper = resolvers() / "upper.so";
  fs::copy_file(module, upper);
  const auto mapped = [&] {
    return test::readFile("/proc/self/maps").find(upper.string()) != std::string::npos;
  };
  using CallFn = int (*)(const char*, const char*, char*);
  for (int load = 0; load < 2; ++load) {
    os::Module plugin;
    ASSERT_TRUE(plugin.open(user)) << plugin.errorText();
    const auto call = reinterpret_cast<CallFn>(plugin.symbol("callResolver"));
    ASSERT_NE(call, nullptr);
    char out[4096] = {};
    ASSERT_EQ(call("upper.so", "x", out), 1);
    EXPECT_STREQ(out, "X#1") << load;
    EXPECT_TRUE(mapped());
    plugin.close();
    EXPECT_FALSE(mapped()) << load;
  }
}

TEST_F(ResolverCodeTest, FilterScriptAnswersThroughItsResultFile) {
  script("answer.sh",
         "printf '  %s|%s|%s|%s  \\n' \"$ZT_CALLEDFROMSETUP\" \"$ZT_FILTERRESULT\" \"$1\" "
         "\"$ZT_CURRUN\" > \"$ZT_RESULTFILE\"\n");
  // The script also sees the event's own variables.
  EXPECT_EQ(code("[{code{answer.sh,ignored}}]"), "[N|" + resultFile().string() + "||7]");
  EXPECT_FALSE(fs::exists(resultFile()));

  // Exit 1: the tag stays, and so does the file it wrote.
  script("fails.sh", "echo partial > \"$ZT_RESULTFILE\"; exit 1\n");
  EXPECT_EQ(code("{code{fails.sh,p}}{upper{x}}"), "{code{fails.sh,p}}X");
  EXPECT_TRUE(fs::exists(resultFile()));
  fs::remove(resultFile());

  // The answer is text, not tags for the kinds after it.
  script("tags.sh", "echo '{upper{x}}' > \"$ZT_RESULTFILE\"\n");
  EXPECT_EQ(restoreInsertedText(code("{code{tags.sh,p}}")), "{upper{x}}");

  // No result file.
  script("silent.sh", "exit 0\n");
  EXPECT_EQ(code("{code{silent.sh,p}}"), "{code{silent.sh,p}}");
}

TEST_F(ResolverCodeTest, SampleModeShowsTheErrorAndUsesItsOwnResultFile) {
  std::vector<std::string> shown;
  setSampleErrorNotifier([&](const std::string& text) { shown.push_back(text); });
  script("fails.sh", "exit 1\n");
  const std::string sampleResult =
      (inst_.cfg() / (inst_.task() + "_filterscript_7_9.txt")).string();
  EXPECT_EQ(code("{code{fails.sh,p}}", true), "{code{fails.sh,p}}");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], sampleResult + ": Not Found");

  script("ok.sh", "echo \"$ZT_CALLEDFROMSETUP\" > \"$ZT_RESULTFILE\"\n");
  EXPECT_EQ(code("{code{ok.sh,p}}", true), "Y");
  EXPECT_FALSE(fs::exists(sampleResult));
}

TEST_F(ResolverCodeTest, ScriptOverItsTimeLimitKeepsTheTag) {
  scriptTimeoutMs_ = 300;
  script("slow.sh", "sleep 20\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(code("{code{slow.sh,p}}"), "{code{slow.sh,p}}");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace zt
