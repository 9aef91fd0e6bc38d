// The gallery plug-in through its real exports, on a temporary installation
// with a task file and a real history database; pages checked as text, by
// python3's HTML parser and in a headless Chromium.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/files/Profile.h"
#include "platform/os/system/LastError.h"
#include "plugins/ztopAutoHtml/HtmlVars.h"
#include "tests/support/PipedChild.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/FaultInjection.h"
#include "ztLib/Text.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

constexpr char kSection[] = "mainplugin";

// The cells of each table row of an index page, items written "[...]".
std::vector<int> rowsOf(const std::string& page) {
  std::vector<int> rows;
  for (size_t at = page.find("<tr>\r\n"); at != std::string::npos;
       at = page.find("<tr>\r\n", at + 1)) {
    const size_t end = page.find("</tr>\r\n", at);
    const std::string row = page.substr(at, end - at);
    rows.push_back(static_cast<int>(std::count(row.begin(), row.end(), '[')));
  }
  return rows;
}

std::vector<std::string> htmlFilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".html") names.push_back(e.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class HtmlInstanceTest : public ::testing::Test {
 protected:
  static std::string script() {
    return (test::sourceDir() / "plugins" / "ztopAutoHtml" / "tests" / "gallery_pages.py").string();
  }
  void TearDown() override { os::clearFaults(); }
  void SetUp() override {
    ASSERT_TRUE(h_.ready());
    watch_ = h_.installation().file("watch");
    fs::create_directories(watch_);
    snippets_ = h_.installation().file("snippets");
    writeSnippets("H$PAGENO$/$TOTALPAGES$|$URLTHISINDEX$|$URLPREVINDEX$|$URLNEXTINDEX$\n",
                  "[$FILE$]", "F\n", "P$PICNO_ONEBASED$|$URLPREVPIC$|$URLNEXTPIC$|$FILE$|$BFILE$");
  }
  void writeSnippets(const std::string& header, const std::string& item, const std::string& footer,
                     const std::string& fullSize, const std::string& fixed = "[fixed]\n") {
    writeFile(snippets_ + "/galleryHeader.txt", header);
    writeFile(snippets_ + "/galleryItem.txt", item);
    writeFile(snippets_ + "/galleryFooter.txt", footer);
    writeFile(snippets_ + "/galleryFullSize.txt", fullSize);
    writeFile(snippets_ + "/fixed.ini", fixed);
  }
  int load(std::map<std::string, std::string> keys = {}) {
    keys.emplace("header", snippets_ + "/galleryHeader.txt");
    keys.emplace("item", snippets_ + "/galleryItem.txt");
    keys.emplace("footer", snippets_ + "/galleryFooter.txt");
    keys.emplace("fullsize", snippets_ + "/galleryFullSize.txt");
    keys.emplace("fixedvars", snippets_ + "/fixed.ini");
    return h_.load(keys, "[Zentorra]\r\ndirectoryToMonitor=" + watch_ + "\r\n");
  }
  // Pictures p01.jpg ... in `dir` (their content does not matter here).
  void addPictures(const std::string& dir, int count) {
    for (int i = 1; i <= count; ++i) writeFile(formatText("%s/p%02i.jpg", dir.c_str(), i), "x");
  }
  // A file event in `dir`, then QUIET; QUIET's result.
  int build(const std::string& dir) {
    EXPECT_EQ(h_.event(kEventFileNew, watch_, dir + "/any.jpg"), 0);
    return h_.event(kEventQuiet, watch_, "");
  }

  test::PluginHarness h_{test::pluginPath("ztopAutoHtml"), kSection};
  std::string watch_;
  std::string snippets_;
};

TEST_F(HtmlInstanceTest, PagesRowsAndIndexLinks) {
  static const struct {
    int pictures;
    const char* rpp;
    const char* tpr;
    // Per index page: its file, its header line, the cells of its rows.
    std::vector<std::tuple<const char*, const char*, std::vector<int>>> pages;
  } kCases[] = {
      {30,
       "6",
       "4",
       {{"index.html", "H1/2|./index.html|not there!|./index_2.html", {4, 4, 4, 4, 4, 4}},
        {"index_2.html", "H2/2|./index_2.html|./index.html|not there!", {4, 2}}}},
      {24,
       "6",
       "4",
       {{"index.html", "H1/1|./index.html|not there!|not there!", {4, 4, 4, 4, 4, 4}}}},
      {3,
       "1",
       "2",
       {{"index.html", "H1/2|./index.html|not there!|./index_2.html", {2}},
        {"index_2.html", "H2/2|./index_2.html|./index.html|not there!", {1}}}},
      {0, "6", "4", {}},
  };
  for (const auto& c : kCases) {
    fs::remove_all(watch_ + "/s");
    fs::create_directories(watch_ + "/s");
    addPictures(watch_ + "/s", c.pictures);
    ASSERT_EQ(load({{"rpp", c.rpp}, {"tpr", c.tpr}}), 0);
    ASSERT_EQ(build(watch_ + "/s"), 0);
    std::vector<std::string> expectedFiles;
    for (const auto& [name, header, rows] : c.pages) {
      const std::string page = readFile(watch_ + "/s/" + name);
      EXPECT_EQ(page.substr(0, page.find("\r\n")), header) << c.pictures << " " << name;
      EXPECT_EQ(rowsOf(page), rows) << c.pictures << " " << name;
      EXPECT_TRUE(page.ends_with("</tr>\r\nF\r\n")) << page;
      expectedFiles.push_back(name);
    }
    for (int i = 1; i <= c.pictures; ++i) expectedFiles.push_back(formatText("p%02i.html", i));
    std::sort(expectedFiles.begin(), expectedFiles.end());
    EXPECT_EQ(htmlFilesIn(watch_ + "/s"), expectedFiles) << c.pictures;
  }
  // The pictures in order, each with its neighbours.
  fs::remove_all(watch_ + "/s");
  addPictures(watch_ + "/s", 3);
  ASSERT_EQ(load(), 0);
  ASSERT_EQ(build(watch_ + "/s"), 0);
  EXPECT_EQ(readFile(watch_ + "/s/index.html"),
            "H1/1|./index.html|not there!|not there!\r\n<tr>\r\n[p01.jpg][p02.jpg][p03.jpg]</tr>"
            "\r\nF\r\n");
  EXPECT_EQ(readFile(watch_ + "/s/p02.html"), "P2|./p01.html|./p03.html|p02.jpg|p02");
}

TEST_F(HtmlInstanceTest, ConditionalBlocksByPageAndPicture) {
  writeSnippets(
      "$$IFPREVINDEX$$<$URLPREVINDEX$>$$ENDIFPREVINDEX$$|$$IFNEXTINDEX$$<$URLNEXTINDEX$>"
      "$$ENDIFNEXTINDEX$$|$$IFPREVINDEX$$tail\n",
      "", "$$IFNEXTINDEX$$more$$ENDIFNEXTINDEX$$",
      "$$IFPREVPIC$$<$URLPREVPIC$>$$ENDIFPREVPIC$$|$$IFNEXTPIC$$<$URLNEXTPIC$>$$ENDIFNEXTPIC$$");
  writeFile(watch_ + "/a.jpg", "x");
  writeFile(watch_ + "/b.PNG", "x");
  writeFile(watch_ + "/c.gif", "x");
  writeFile(watch_ + "/d.tif", "x");  // no picture of the gallery
  ASSERT_EQ(load({{"rpp", "1"}, {"tpr", "1"}}), 0);
  ASSERT_EQ(build(watch_), 0);
  static const struct {
    const char* file;
    const char* content;
  } kCases[] = {
      // An unterminated start marker stays on page 1, with what follows it.
      {"index.html", "|<./index_2.html>|$$IFPREVINDEX$$tail\r\n<tr>\r\n</tr>\r\nmore"},
      {"index_2.html", "<./index.html>|<./index_3.html>|tail\r\n<tr>\r\n</tr>\r\nmore"},
      {"index_3.html", "<./index_2.html>||tail\r\n<tr>\r\n</tr>\r\n"},
      {"a.html", "|<./b.html>"},
      {"b.html", "<./a.html>|<./c.html>"},
      {"c.html", "<./b.html>|"},
  };
  for (const auto& c : kCases) EXPECT_EQ(readFile(watch_ + "/" + c.file), c.content) << c.file;
  EXPECT_FALSE(fs::exists(watch_ + "/d.html"));
}

TEST_F(HtmlInstanceTest, FullSizeBaseUrlFollowsTheFolder) {
  writeSnippets("", "[$BASEURL_FULLSIZE_PICS$]", "", "",
                "[fixed]\nBASEURL_FULLSIZE_PICS=http://pics.example/full/\n");
  static const struct {
    const char* folder;  // below the watched one
    const char* rel;
    const char* baseUrl;
  } kCases[] = {
      {"", ".", "http://pics.example/full/"},
      {"/a", "./a", "../http://pics.example/full/a/"},
      {"/a/b c", "./a/b c", "../../http://pics.example/full/a/b%20c/"},
  };
  for (const auto& c : kCases) {
    const std::string dir = watch_ + c.folder;
    addPictures(dir, 1);
    ASSERT_EQ(load(), 0);
    ASSERT_EQ(build(dir), 0);
    EXPECT_EQ(readFile(dir + "/index.html"), std::string("<tr>\r\n[") + c.baseUrl + "]</tr>\r\n")
        << c.folder;
    const std::string notes = "\n" + h_.runNotes() + "\n";
    EXPECT_NE(notes.find(std::string("\nI:rel: ") + c.rel + "\n"), std::string::npos) << notes;
  }
}

TEST_F(HtmlInstanceTest, QueuesEachFolderOnceAndNotForItsOwnPages) {
  for (const char* d : {"/s", "/t", "/u"}) addPictures(watch_ + d, 1);
  ASSERT_EQ(load(), 0);
  EXPECT_EQ(h_.event(kEventFileNew, watch_, watch_ + "/t/page.HTML"), 0);
  EXPECT_EQ(h_.countNotes(-1, "%added to list%"), 0);
  EXPECT_EQ(h_.event(kEventFileNew, watch_, watch_ + "/s/a.jpg"), 0);
  EXPECT_EQ(h_.countNotes(2, watch_ + "/s: added to list of directories to process"), 1)
      << h_.eventNotes();
  EXPECT_EQ(h_.event(kEventFileChange, watch_, watch_ + "/s/b.jpg"), 0);
  EXPECT_EQ(h_.event(kEventFileDelete, watch_, watch_ + "/s/c.jpg"), 0);
  EXPECT_EQ(h_.countNotes(-1, "%added to list%"), 0) << h_.eventNotes();
  // A rename queues the old path's folder.
  EXPECT_EQ(h_.event(kEventFileRename, watch_, watch_ + "/t/new.jpg", watch_ + "/u/old.jpg"), 0);
  EXPECT_EQ(h_.countNotes(2, watch_ + "/u: added to list of directories to process"), 1);
  EXPECT_EQ(h_.event(kEventQuiet, watch_, ""), 0);
  EXPECT_TRUE(fs::exists(watch_ + "/s/index.html"));
  EXPECT_TRUE(fs::exists(watch_ + "/u/index.html"));
  EXPECT_FALSE(fs::exists(watch_ + "/t/index.html"));
  // The queue is empty again.
  fs::remove(watch_ + "/s/index.html");
  EXPECT_EQ(h_.event(kEventQuiet, watch_, ""), 0);
  EXPECT_FALSE(fs::exists(watch_ + "/s/index.html"));
}

TEST_F(HtmlInstanceTest, VariablesNamesAndTheExpansionBound) {
  writeSnippets("$TITLE$|$OUT_BASENAME$.$OUT_EXTENSION$|$TOTALPICS$|$COLOR$\n",
                "[$FILE$|$BFILE$|$PICNO_ZEROBASED$|$PAGENO$]", "$LOOP$", "$FILE$|$TITLE$",
                "[fixed]\nTITLE=fixed $COLOR$\nCOLOR=red\nPAGENO=fixed\nLOOP=x$LOOP$\n");
  for (const char* name : {"my photo.jpg", "a\"<b>&'#?.jpg", "$TITLE$.jpg"}) {
    writeFile(watch_ + "/" + name, "x");
  }
  ASSERT_EQ(load({{"index", "gallery.htm"}, {"title", "start title"}}), 0);
  ASSERT_EQ(build(watch_), 0);
  // A fixed TITLE wins over the setting; the page number overwrites the fixed one.
  EXPECT_EQ(readFile(watch_ + "/gallery.htm"),
            "fixed red|gallery.htm|3|red\r\n<tr>\r\n"
            "[%24TITLE%24.jpg|%24TITLE%24|0|1][a%22%3Cb%3E%26%27%23%3F.jpg|a%22%3Cb%3E%26%27%23%3F|"
            "1|1][my%20photo.jpg|my%20photo|2|1]</tr>\r\n" +
                std::string(HtmlVars::kMaxPasses, 'x') + "$LOOP$");
  EXPECT_EQ(h_.countNotes(1, "Variables were still being replaced after 20 passes%"), 1)
      << h_.eventNotes();
  // Page names keep the names as they are.
  EXPECT_EQ(readFile(watch_ + "/$TITLE$.htm"), "%24TITLE%24.jpg|fixed red");
  EXPECT_EQ(readFile(watch_ + "/my photo.htm"), "my%20photo.jpg|fixed red");
  EXPECT_TRUE(fs::exists(watch_ + "/a\"<b>&'#?.htm"));
}

// Every value of an href or src attribute in `page`.
std::vector<std::string> linksOf(const std::string& page) {
  std::vector<std::string> links;
  for (const char* attribute : {"href=\"", "src=\""}) {
    const size_t length = std::strlen(attribute);
    for (size_t at = page.find(attribute); at != std::string::npos;
         at = page.find(attribute, at + 1)) {
      const size_t from = at + length;
      links.push_back(page.substr(from, page.find('"', from) - from));
    }
  }
  return links;
}

// What a browser takes for the scheme of a link: letters, digits, "+", "-"
// and "." after a letter, up to a ":".
bool hasScheme(const std::string& link) {
  if (link.empty() || !std::isalpha(static_cast<unsigned char>(link[0]))) return false;
  for (const char c : link) {
    if (c == ':') return true;
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return false;
}

std::string percentDecoded(const std::string& link) {
  std::string out;
  for (size_t i = 0; i < link.size(); ++i) {
    if (link[i] == '%' && i + 2 < link.size() &&
        std::isxdigit(static_cast<unsigned char>(link[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(link[i + 2]))) {
      out += static_cast<char>(std::stoi(link.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += link[i];
    }
  }
  return out;
}

// Snippets that link a picture by its bare name, as a user writes them: no
// name may turn a link into a scheme of its own ("javascript:" runs on a
// click), and each link still leads to its file.
TEST_F(HtmlInstanceTest, NoNameReadsAsALinkScheme) {
  writeSnippets("<a href=\"$URLNEXTINDEX$\">next</a>\n",
                "<a href=\"$FILE$\"><img src=\"$FILE$\"></a><a href=\"$BFILE$.html\">$BFILE$</a>",
                "", "<a href=\"$URLPREVPIC$\">prev</a><a href=\"$URLNEXTPIC$\">next</a>");
  const std::vector<std::string> names = {"javascript:document.title='pwned';document.jpg",
                                          "data:text,x.png", "JaVaScRiPt:1.gif", "a.jpg"};
  for (const std::string& name : names) writeFile(watch_ + "/" + name, "x");
  ASSERT_EQ(load({{"rpp", "1"}, {"tpr", "2"}}), 0);
  ASSERT_EQ(build(watch_), 0);
  const std::vector<std::string> pages = htmlFilesIn(watch_);
  ASSERT_EQ(pages.size(), 6u) << testing::PrintToString(pages);
  for (const std::string& page : pages) {
    for (const std::string& link : linksOf(readFile(watch_ + "/" + page))) {
      if (link == "not there!") continue;
      EXPECT_FALSE(hasScheme(link)) << page << ": " << link;
      EXPECT_TRUE(fs::exists(watch_ + "/" + percentDecoded(link))) << page << ": " << link;
    }
  }
}

// `format` of date(1) now, in `locale`.
std::string dateIn(const std::string& locale, const std::string& format) {
  std::vector<std::string> argv = {"/usr/bin/env", "-i", "LC_ALL=" + locale};
  if (const char* tz = std::getenv("TZ")) argv.push_back(std::string("TZ=") + tz);
  argv.insert(argv.end(), {"date", "+" + format});
  std::string out;
  EXPECT_EQ(test::runCapturingOutput(argv, out), 0) << out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The dates follow [ui] locale of common.ini where it is set, else the time
// locale the environment names: LC_ALL, then LC_TIME, then LANG.
TEST_F(HtmlInstanceTest, DatesFollowTheUiLocaleElseTheEnvironment) {
  writeSnippets("$CURRENT_DATE$|$CURRENT_TIME$|$CURRENT_DATETIME$\n", "", "", "");
  addPictures(watch_, 1);
  static const struct {
    const char* ui;  // [ui] locale, "" for none
    const char* lcAll;
    const char* lcTime;
    const char* lang;
    const char* expected;  // the locale of the dates
  } kCases[] = {
      {"", nullptr, "de_DE.UTF-8", "en_US.UTF-8", "de_DE.UTF-8"},
      {"", nullptr, nullptr, "de_DE.UTF-8", "de_DE.UTF-8"},
      {"", "", "", "de_DE.UTF-8", "de_DE.UTF-8"},
      {"", "en_US.UTF-8", "de_DE.UTF-8", "de_DE.UTF-8", "en_US.UTF-8"},
      {"", nullptr, "C", "de_DE.UTF-8", "C"},
      {"1033", nullptr, "de_DE.UTF-8", "de_DE.UTF-8", "en_US.UTF-8"},
      {"1031", "en_US.UTF-8", nullptr, nullptr, "de_DE.UTF-8"},
  };
  const char* variables[] = {"LC_ALL", "LC_TIME", "LANG"};
  std::map<std::string, std::string> saved;
  for (const char* v : variables) {
    if (const char* value = std::getenv(v)) saved[v] = value;
  }
  for (const auto& c : kCases) {
    const std::string what = std::string(c.ui) + "/" + (c.lcAll ? c.lcAll : "-") + "/" +
                             (c.lcTime ? c.lcTime : "-") + "/" + (c.lang ? c.lang : "-");
    h_.installation().writeCommonIni(*c.ui ? std::string("[ui]\nlocale=") + c.ui + "\n" : "");
    const char* values[] = {c.lcAll, c.lcTime, c.lang};
    for (size_t i = 0; i < 3; ++i) {
      if (values[i]) {
        setenv(variables[i], values[i], 1);
      } else {
        unsetenv(variables[i]);
      }
    }
    const std::string before = dateIn(c.expected, "%x|%X|%x %X");
    ASSERT_EQ(load(), 0);
    ASSERT_EQ(build(watch_), 0);
    const std::string after = dateIn(c.expected, "%x|%X|%x %X");
    const std::string page = readFile(watch_ + "/index.html");
    const std::string line = page.substr(0, page.find("\r\n"));
    // The seconds may have moved on between: the forms must agree.
    auto form = [](std::string text) {
      for (char& ch : text) {
        if (std::isdigit(static_cast<unsigned char>(ch))) ch = '9';
      }
      return text;
    };
    EXPECT_EQ(form(line), form(before)) << what << ": " << line << " / " << before;
    EXPECT_TRUE(line.substr(0, line.find('|')) == before.substr(0, before.find('|')) ||
                line.substr(0, line.find('|')) == after.substr(0, after.find('|')))
        << what << ": " << line << " / " << before;
  }
  for (const char* v : variables) {
    if (saved.count(v)) {
      setenv(v, saved[v].c_str(), 1);
    } else {
      unsetenv(v);
    }
  }
}

// A stored 0 rows or pictures per row counts as 1; a picture whose page
// would be an index page gets none; an index page that cannot be written is
// said, and planted links are not written through.
TEST_F(HtmlInstanceTest, SettingsAndNamesThatWouldBreakThePages) {
  for (const char* name : {"a.jpg", "index.jpg", "index_2.png", "z.jpg"}) {
    writeFile(watch_ + "/" + name, "x");
  }
  ASSERT_EQ(load({{"rpp", "0"}, {"tpr", "-3"}}), 0);
  ASSERT_EQ(build(watch_), 0);
  EXPECT_EQ(h_.countNotes(1, "Rows per page is 0, 1 is used"), 1) << h_.eventNotes();
  EXPECT_EQ(h_.countNotes(1, "Thumbnails per row is -3, 1 is used"), 1);
  EXPECT_EQ(htmlFilesIn(watch_),
            (std::vector<std::string>{"a.html", "index.html", "index_2.html", "index_3.html",
                                      "index_4.html", "z.html"}));
  EXPECT_EQ(readFile(watch_ + "/index.html"),
            "H1/4|./index.html|not there!|./index_2.html\r\n<tr>\r\n[a.jpg]</tr>\r\nF\r\n");
  EXPECT_EQ(readFile(watch_ + "/index_2.html"),
            "H2/4|./index_2.html|./index.html|./index_3.html\r\n<tr>\r\n[index.jpg]</tr>\r\n"
            "F\r\n");
  for (const char* page : {"index.html", "index_2.html"}) {
    EXPECT_EQ(
        h_.countNotes(1, std::string("No full size page for %: ") + page + " is an index page"), 1)
        << h_.eventNotes();
  }
  // The neighbours' links still count the pictures without pages.
  EXPECT_EQ(readFile(watch_ + "/z.html"), "P4|./index_2.html|not there!|z.jpg|z");

  static const struct {
    const char* what;
    bool link;
  } kCases[] = {{"a folder in the way", false}, {"a planted link", true}};
  for (const auto& c : kCases) {
    fs::remove_all(watch_);
    addPictures(watch_, 2);
    const std::string outside = h_.installation().file("outside.txt");
    writeFile(outside, "keep");
    if (c.link) {
      fs::create_symlink(outside, watch_ + "/index.html");
    } else {
      fs::create_directories(watch_ + "/index.html");
    }
    ASSERT_EQ(load(), 0);
    ASSERT_EQ(build(watch_), 0);
    EXPECT_NE(h_.runNotes().find("E:Could not create " + watch_ + "/index.html: "),
              std::string::npos)
        << c.what << "\n"
        << h_.runNotes();
    EXPECT_EQ(readFile(outside), "keep") << c.what;
    // The pictures' own pages are still written.
    EXPECT_EQ(readFile(watch_ + "/p02.html"), "P2|./p01.html|not there!|p02.jpg|p02") << c.what;
  }
}

// A page the disk could not take is not passed over in silence.
TEST_F(HtmlInstanceTest, AFailedWriteIsSaid) {
  addPictures(watch_, 1);
  ASSERT_EQ(load(), 0);
  EXPECT_EQ(h_.event(kEventFileNew, watch_, watch_ + "/p01.jpg"), 0);
  os::injectFault(os::FaultSite::Write, os::kErrorDiskFull, 1);
  EXPECT_EQ(h_.event(kEventQuiet, watch_, ""), 0);
  os::clearFaults();
  const std::string notes = h_.runNotes();
  EXPECT_NE(notes.find("E:Could not write " + watch_ + "/index.html: Error Code: 112"),
            std::string::npos)
      << notes;
  EXPECT_EQ(notes.find("Could not write " + watch_ + "/p01.html"), std::string::npos) << notes;
}

// Tests run as root; a link given to another account stands for what a
// user with write access to the watched folder plants.
TEST_F(HtmlInstanceTest, NoPageIsWrittenThroughAFolderLinkOfAnotherOwner) {
  ZT_SKIP_UNLESS_ROOT("to give links another owner");
  const std::string victim = h_.installation().file("victim");
  fs::create_directories(victim);
  addPictures(victim, 1);
  writeFile(victim + "/p01.html", "mine");
  fs::create_directories(watch_ + "/sub");
  ASSERT_EQ(load(), 0);
  EXPECT_EQ(h_.event(kEventFileNew, watch_, watch_ + "/sub/p01.jpg"), 0);
  // The folder is swapped for the link before the task is quiet.
  fs::remove(watch_ + "/sub");
  test::plantLinkOfAnotherOwner(victim, watch_ + "/sub");
  EXPECT_EQ(h_.event(kEventQuiet, watch_, ""), 0);
  EXPECT_EQ(readFile(victim + "/p01.html"), "mine");
  EXPECT_FALSE(fs::exists(victim + "/index.html"));
  EXPECT_NE(h_.runNotes().find("E:Could not create " + watch_ + "/sub/index.html: Error Code: 681"),
            std::string::npos)
      << h_.runNotes();
}

// What another account that may write a watched folder can plant for a root
// task: a link at a page's name to a file of root's, a dangling link, a
// FIFO, or the folder itself swapped for a link to a folder of root's at any
// moment of the build. No page is written through any of them and nothing
// waits; the pages of the swapped folder go into the folder that was opened.
TEST_F(HtmlInstanceTest, NoPageGoesThroughWhatIsPlantedThere) {
  ZT_SKIP_UNLESS_ROOT("to give links another owner");
  const std::string rootOnly = h_.installation().file("rootonly");
  fs::create_directories(rootOnly);
  addPictures(rootOnly, 1);
  writeFile(rootOnly + "/p01.html", "root's");
  const std::string sub = watch_ + "/sub";
  addPictures(sub, 1);
  const std::string index = sub + "/index.html";
  const auto refusals = [&] {
    const std::string notes = h_.runNotes();
    const std::string said = "E:Could not create " + index;
    size_t n = 0;
    for (size_t at = notes.find(said); at != std::string::npos; at = notes.find(said, at + 1)) ++n;
    return n;
  };
  ASSERT_EQ(load(), 0);
  static const char* const kPlanted[] = {"link", "dangling", "fifo", "swapped folder"};
  for (const std::string planted : kPlanted) {
    fs::remove(index);
    if (planted == "link") test::plantLinkOfAnotherOwner(rootOnly + "/p01.html", index);
    if (planted == "dangling") test::plantLinkOfAnotherOwner(rootOnly + "/made", index);
    if (planted == "fifo") {
      ASSERT_EQ(::mkfifo(index.c_str(), 0666), 0);
    }
    if (planted != "swapped folder") {
      const size_t said = refusals();
      EXPECT_TRUE(test::finishesWithin(
          std::chrono::seconds(20), [&] { EXPECT_EQ(build(sub), 0); }, index))
          << planted << ": the build waited at the name";
      EXPECT_EQ(refusals(), said + 1) << planted << "\n" << h_.runNotes();
      EXPECT_EQ(readFile(sub + "/p01.html"), "P1|not there!|not there!|p01.jpg|p01") << planted;
    } else {
      const test::LinkSwapper swapper(sub, rootOnly);
      for (int round = 0; round < 200 && htmlFilesIn(rootOnly).size() == 1; ++round) {
        EXPECT_EQ(build(sub), 0);
      }
    }
    EXPECT_EQ(readFile(rootOnly + "/p01.html"), "root's") << planted;
    EXPECT_EQ(htmlFilesIn(rootOnly), std::vector<std::string>{"p01.html"}) << planted;
    EXPECT_FALSE(fs::exists(rootOnly + "/made")) << planted;
  }
  // Once the folder stands again, its pages are written there.
  fs::remove(index);
  ASSERT_EQ(build(sub), 0);
  EXPECT_EQ(htmlFilesIn(sub), (std::vector<std::string>{"index.html", "p01.html"}));
}

// A snippet folder that another account can write into: a link it plants
// there to a file only root may read does not put that file into the pages,
// and a FIFO in a snippet's place does not hold the task.
TEST_F(HtmlInstanceTest, SnippetsPlantedByAnotherAccountAreNotRead) {
  ZT_SKIP_UNLESS_ROOT("to give links another owner");
  const std::vector<std::string> secret =
      test::plantLinksToASecret(h_.installation().file("outside"), snippets_);
  const std::string fifo = snippets_ + "/wait.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  addPictures(watch_, 1);
  ASSERT_EQ(load({{"header", secret[0]}, {"footer", secret[1]}, {"fullsize", fifo}}), 0);
  // A reader that opens the FIFO gets a text; then the build goes on.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    while (!done) {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        EXPECT_GT(::write(fd, "from the fifo", 13), 0);
        ::close(fd);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  EXPECT_EQ(build(watch_), 0);
  done = true;
  writer.join();
  EXPECT_EQ(readFile(watch_ + "/index.html"),
            "error loading " + secret[0] + "<tr>\r\n[p01.jpg]</tr>\r\nerror loading " + secret[1]);
  EXPECT_EQ(readFile(watch_ + "/p01.html"), "error loading " + fifo);
  for (const std::string& path : {secret[0], secret[1], fifo}) {
    EXPECT_NE(h_.runNotes().find("E:Can not load file: " + path), std::string::npos)
        << path << "\n"
        << h_.runNotes();
  }
}

// A page there before keeps its access bits, but not set-id bits: on a
// page that another account made in a folder it may write into, they would
// become root's on the page written in its place.
TEST_F(HtmlInstanceTest, APageKeepsItsAccessBitsButNoSetIdBits) {
  addPictures(watch_, 1);
  writeFile(watch_ + "/p01.html", "before");
  fs::permissions(watch_ + "/p01.html", static_cast<fs::perms>(06775));
  ASSERT_EQ(load(), 0);
  ASSERT_EQ(build(watch_), 0);
  EXPECT_EQ(readFile(watch_ + "/p01.html"), "P1|not there!|not there!|p01.jpg|p01");
  EXPECT_EQ(static_cast<int>(fs::status(watch_ + "/p01.html").permissions()), 0775);
}

// A page that the disk stops half-way (or a crash) never stands under its
// name: the page made before stays whole, and nothing is left beside it.
TEST_F(HtmlInstanceTest, APageCutShortKeepsThePageBefore) {
  addPictures(watch_, 2);
  ASSERT_EQ(load(), 0);
  ASSERT_EQ(build(watch_), 0);
  const std::string before = readFile(watch_ + "/index.html");
  ASSERT_NE(before.find("[p02.jpg]"), std::string::npos) << before;
  fs::permissions(watch_ + "/index.html", fs::perms::owner_read | fs::perms::owner_write);
  // The header goes in, the first row no more.
  ASSERT_EQ(h_.event(kEventFileNew, watch_, watch_ + "/p01.jpg"), 0);
  os::injectFault(os::FaultSite::Write, os::kErrorDiskFull, 1, 1);
  ASSERT_EQ(h_.event(kEventQuiet, watch_, ""), 0);
  os::clearFaults();
  EXPECT_EQ(readFile(watch_ + "/index.html"), before);
  EXPECT_NE(h_.runNotes().find("E:Could not write " + watch_ + "/index.html: Error Code: 112"),
            std::string::npos)
      << h_.runNotes();
  // Whole again once the disk takes it, with the bits it had.
  ASSERT_EQ(build(watch_), 0);
  EXPECT_EQ(readFile(watch_ + "/index.html"), before);
  EXPECT_EQ(fs::status(watch_ + "/index.html").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  for (const auto& e : fs::directory_iterator(watch_)) {
    EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
  }
}

TEST_F(HtmlInstanceTest, PostConfigureCopiesIntoTheTaskFolder) {
  const std::string taskDir = h_.installation().taskDir().string();
  fs::create_directories(taskDir);
  writeFile(taskDir + "/galleryItem.txt", "mine");
  ASSERT_EQ(load({{"footer", ""}}), 0);
  ASSERT_TRUE(h_.exports().postConfigure);
  EXPECT_EQ(h_.exports().postConfigure(h_.instance(), h_.configPath().c_str(), kSection), 0);
  static const struct {
    const char* key;
    const char* file;
    const char* content;  // of the copy
  } kCases[] = {
      {"header", "galleryHeader.txt",
       "H$PAGENO$/$TOTALPAGES$|$URLTHISINDEX$|$URLPREVINDEX$|"
       "$URLNEXTINDEX$\n"},
      // A copy there already is kept, and the key points to it all the same.
      {"item", "galleryItem.txt", "mine"},
      {"fullsize", "galleryFullSize.txt",
       "P$PICNO_ONEBASED$|$URLPREVPIC$|$URLNEXTPIC$|$FILE$|$BFILE$"},
      {"fixedvars", "fixed.ini", "[fixed]\n"},
  };
  for (const auto& c : kCases) {
    const std::string copy = taskDir + "/" + c.file;
    EXPECT_EQ(os::getProfileString(h_.configPath(), kSection, c.key, "?"), copy) << c.key;
    EXPECT_EQ(readFile(copy), c.content) << c.key;
  }
  EXPECT_EQ(readFile(snippets_ + "/galleryItem.txt"), "[$FILE$]");
  // An empty key names no file and stays empty.
  EXPECT_EQ(os::getProfileString(h_.configPath(), kSection, "footer", "?"), "");
}

// A copy that cannot be made (here: no task folder) leaves its key naming
// the file it named, and the failure names the copy's path: pointed at a copy
// never made, the key lost its file and the pages showed "error loading".
TEST_F(HtmlInstanceTest, PostConfigureThatCannotCopyKeepsTheKeysAndSaysWhere) {
  const std::string taskDir = h_.installation().taskDir().string();
  fs::remove_all(taskDir);
  ASSERT_EQ(load({{"footer", ""}}), 0);
  const std::string header = os::getProfileString(h_.configPath(), kSection, "header", "?");
  ASSERT_NE(header.find("galleryHeader.txt"), std::string::npos) << header;
  EXPECT_EQ(h_.exports().postConfigure(h_.instance(), h_.configPath().c_str(), kSection), 1);
  EXPECT_EQ(os::getProfileString(h_.configPath(), kSection, "header", "?"), header);
  char err[512] = {};
  h_.exports().getEventErrorMessage(h_.instance(), err);
  EXPECT_EQ(std::string(err).rfind("Could not copy ", 0), 0u) << err;
  EXPECT_NE(std::string(err).find(" to " + taskDir + "/"), std::string::npos) << err;
}

// A snippet that is a link of another owner to a file only root may read
// is not copied: the copy would put that file into every page.
TEST_F(HtmlInstanceTest, PostConfigureCopiesNoFileThroughALinkOfAnotherOwner) {
  ZT_SKIP_UNLESS_ROOT("to give links another owner");
  const std::vector<std::string> secret =
      test::plantLinksToASecret(h_.installation().file("outside"), snippets_);
  ASSERT_EQ(load({{"header", secret[0]}, {"footer", secret[1]}}), 0);
  ASSERT_TRUE(h_.exports().postConfigure);
  // Said, and the keys keep the files they named.
  EXPECT_EQ(h_.exports().postConfigure(h_.instance(), h_.configPath().c_str(), kSection), 1);
  char err[512] = {};
  h_.exports().getEventErrorMessage(h_.instance(), err);
  EXPECT_EQ(std::string(err).rfind("Could not copy ", 0), 0u) << err;
  EXPECT_EQ(os::getProfileString(h_.configPath(), kSection, "header", "?"), secret[0]);
  const std::string taskDir = h_.installation().taskDir().string();
  for (const char* name : {"stolen", "secret"}) {
    EXPECT_FALSE(fs::exists(taskDir + "/" + name)) << name;
  }
  // The others are copied as before.
  EXPECT_EQ(readFile(taskDir + "/galleryItem.txt"), "[$FILE$]");
}

// The shipped snippets on real pictures with awkward names: every page
// parses, every link and picture it names is there, and Chromium reads the
// same links from it. The screenshot is kept beside the dialog renders.
TEST_F(HtmlInstanceTest, ShippedSnippetsMakePagesABrowserShows) {
  const char* chromium = "/usr/bin/chromium";
  if (!fs::exists(chromium)) {
    if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true") {
      FAIL() << "chromium is missing (scripts/setup-deps installs it)";
    }
    GTEST_SKIP() << "chromium is missing (scripts/setup-deps installs it)";
  }
  const std::string shipped = (test::stageDir() / "plugins" / "ztopAutoHtml").string();
  const std::string album = watch_ + "/summer 2026";
  fs::create_directories(album);
  const std::vector<std::string> names = {"beach.png", "sunset 1.png", "a&b <c>.png",
                                          "it's #1?.png", "100% \"real\".png", "$TITLE$.png",
                                          "ö.png", "z.png",
                                          // Bytes of no UTF-8 character.
                                          "bad \xff\xfe.png"};
  std::vector<std::string> make = {"/usr/bin/python3", script(), "pictures", album};
  make.insert(make.end(), names.begin(), names.end());
  std::string out;
  ASSERT_EQ(test::runCapturingOutput(make, out), 0) << out;
  ASSERT_EQ(load({{"header", shipped + "/defaultHeader.txt"},
                  {"item", shipped + "/defaultItem.txt"},
                  {"footer", shipped + "/defaultFooter.txt"},
                  {"fullsize", shipped + "/defaultFullSize.txt"},
                  {"fixedvars", shipped + "/default.ini"},
                  {"rpp", "2"},
                  {"tpr", "3"},
                  {"title", "Summer"}}),
            0);
  ASSERT_EQ(build(album), 0);
  EXPECT_EQ(h_.countNotes(0, "%"), 0) << h_.eventNotes();
  EXPECT_EQ(h_.runNotes().find("E:"), std::string::npos) << h_.runNotes();

  const fs::path shot = test::buildDir() / "dialog-renders" / "ztopAutoHtml-gallery.png";
  fs::create_directories(shot.parent_path());
  fs::remove(shot);
  std::vector<std::string> check = {
      "/usr/bin/python3",     script(), "check", chromium, shot.string(), album + "/index.html",
      album + "/index_2.html"};
  for (const std::string& n : names)
    check.push_back(album + "/" + n.substr(0, n.size() - 4) + ".html");
  ASSERT_EQ(test::runCapturingOutput(check, out, false), 0) << out;
  EXPECT_GT(fs::file_size(shot), 1000u);
  const std::string first = readFile(album + "/index.html");
  EXPECT_NE(first.find("<title>Summer - page 1 of 2</title>"), std::string::npos) << first;
  EXPECT_NE(first.find("href=\"./index_2.html\""), std::string::npos) << first;
}

}  // namespace
}  // namespace zt
