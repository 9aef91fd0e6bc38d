// Batch templates on real files: declarations, the header, display names,
// translations and the value store.
#include <gtest/gtest.h>

#include "platform/os/files/Profile.h"
#include "plugins/ztopAutoRunBat/BatchTemplate.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/Caches.h"

namespace zt {
namespace {

// The name lives in a function-local static so the returned pointer outlives the temporary
// TemplateVariable. Each call overwrites it, so a pointer is good only until the next call, which
// is enough for the EXPECT_STREQ that reads it at once.
const char* typeName(VariableType t) {
  TemplateVariable v;
  v.type = t;
  static std::string name;
  name = v.typeName();
  return name.c_str();
}

TEST(BatchTemplateTest, Declarations) {
  static const struct {
    const char* declaration;
    const char* name;
    const char* type;
    const char* values;
    const char* description;
    const char* def;
    bool edit;
  } kCases[] = {
      {"Target=dir;C:\\Temp;Target folder", "Target", "Directory", "C:\\Temp", "Target folder",
       "C:\\Temp", false},
      {"  Greeting = TEXT ;  hello world ; The greeting  ", "Greeting", "Text", "hello world",
       "The greeting", "hello world", false},
      {"X=text;a^;b;one; two", "X", "Text", "a;b", "one; two", "a;b", false},
      {"X=text;v;one^; two", "X", "Text", "v", "one; two", "v", false},
      // One escape per part: the second "^;" splits.
      {"X=text;a^;b^;c;d", "X", "Text", "a;b^", "c;d", "a;b^", false},
      {"Mode=CHOICE;a:First|b:Second;Pick one", "Mode", "Choice", "a:First|b:Second", "Pick one",
       "a", false},
      {"Flag=Bool;Y;Replace", "Flag", "Boolean", "Y", "Replace", "Y", false},
      {"Script=exfilet;*.sh;The script", "Script", "Existing File", "*.sh", "The script", "*.sh",
       true},
      {"List=exfile;*.txt;Patterns", "List", "Existing File", "*.txt", "Patterns", "*.txt", false},
      {"Log=file;/tmp/x.log;Log", "Log", "File", "/tmp/x.log", "Log", "/tmp/x.log", false},
      {"Shade=colour;red;A colour", "Shade", "??", "red", "A colour", "", false},
      {"Bare=text", "Bare", "Text", "", "", "", false},
  };
  for (const auto& c : kCases) {
    TemplateVariable v;
    ASSERT_TRUE(parseDeclaration(c.declaration, v)) << c.declaration;
    EXPECT_EQ(v.name, c.name) << c.declaration;
    EXPECT_STREQ(typeName(v.type), c.type) << c.declaration;
    EXPECT_EQ(v.values, c.values) << c.declaration;
    EXPECT_EQ(v.description, c.description) << c.declaration;
    EXPECT_EQ(v.defaultValue(), c.def) << c.declaration;
    EXPECT_EQ(v.editFlag, c.edit) << c.declaration;
  }
  TemplateVariable v;
  // Without an '=' there is no name, so the declaration is rejected.
  EXPECT_FALSE(parseDeclaration("NoEquals;text", v));

  // Choice entries split at the first colon only, so "a:b:c" gives key "a" and text "b:c". An
  // entry with no colon, like "plain", gets an empty key and keeps its whole text as the shown
  // text. The default is the first entry's key, which is empty here.
  ASSERT_TRUE(parseDeclaration("M=choice;plain|k:Text|:Empty key|a:b:c", v));
  const std::vector<ChoiceEntry> entries = v.choices();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].key, "");
  EXPECT_EQ(entries[0].text, "plain");
  EXPECT_EQ(entries[1].key, "k");
  EXPECT_EQ(entries[1].text, "Text");
  EXPECT_EQ(entries[2].key, "");
  EXPECT_EQ(entries[2].text, "Empty key");
  EXPECT_EQ(entries[3].key, "a");
  EXPECT_EQ(entries[3].text, "b:c");
  EXPECT_EQ(v.defaultValue(), "");
}

// Caches are cleared before and after each test, so a translation lookup remembered in one test
// cannot answer in the next; WithoutATranslationFileNoFurtherLookupsAreMade depends on that
// memory.
class TemplateFileTest : public ::testing::Test {
 protected:
  void SetUp() override { clearCachesForTesting(); }
  void TearDown() override { clearCachesForTesting(); }
  std::string write(const std::string& name, const std::string& content) {
    test::writeFile(dir_.file(name), content);
    return dir_.file(name);
  }
  std::vector<std::string> names(const BatchTemplate& t) {
    std::vector<std::string> out;
    for (const TemplateVariable& v : t.variables) out.push_back(v.name);
    return out;
  }
  test::TempDir dir_;
};

// The header ends at a "$$$" line, or runs to the end of the file. Only lines starting "$SET " in
// any case declare; "$SETX" and indented lines do not, and trailing blanks are trimmed.
// ";NAME_<lang>=" wins over ";NAME=" whichever comes first, and both must be upper case. The name
// counts only within the first 50 lines: 49 fillers plus the name line is found, 50 fillers is
// not. Otherwise the file's stem is the name.
TEST_F(TemplateFileTest, TheHeaderDeclaresAndNames) {
  const std::string lang = templateLanguage();
  static const struct {
    const char* content;
    const char* variables;
    const char* displayName;
  } kCases[] = {
      {": <<'$$$'\n;NAME=Copy files\n$set Target=dir;/tmp;Target folder\n# a comment\n"
       "$OTHER thing\n$SETX=text;a;b\n  $SET Indented=text;a;b\n\n$SET Flag=bool;N;x   \n$$$\n"
       "$SET After=text;a;b\n",
       "Target Flag ", "Copy files"},
      // Without "$$$" the whole file is the header.
      {"$SET A=text;a;b\necho\n$SET B=text;a;b\n", "A B ", "@title"},
      {";NAME_@lang=Localised\n;NAME=Plain\n", "", "Localised"},
      {";NAME=Plain\n  ;NAME_@lang=Localised later  \n", "", "Localised later"},
      {";name_@lang=lower\n;name=lower\n", "", "@title"},
      {"@49 lines\n;NAME=Fiftieth\n", "", "Fiftieth"},
      {"@50 lines\n;NAME=Fifty-first\n", "", "@title"},
  };
  for (const auto& c : kCases) {
    std::string content = c.content;
    // Each placeholder becomes 49 or 50 comment lines; the digit at filler[1] picks the count.
    for (const char* filler : {"@49 lines\n", "@50 lines\n"}) {
      const size_t at = content.find(filler);
      if (at == std::string::npos) continue;
      std::string lines;
      for (int i = 0; i < (filler[1] == '4' ? 49 : 50); ++i) lines += "# filler\n";
      content.replace(at, std::string(filler).size(), lines);
    }
    // Every "@lang" becomes the current template language, so the cases hold for whatever language
    // the machine reports.
    for (size_t at; (at = content.find("@lang")) != std::string::npos;) {
      content.replace(at, 5, lang);
    }
    BatchTemplate t;
    ASSERT_TRUE(t.load(write("my task.template", content))) << c.content;
    std::string joined;
    for (const std::string& n : names(t)) joined += n + " ";
    EXPECT_EQ(joined, c.variables) << c.content;
    EXPECT_EQ(t.displayName(), std::string(c.displayName) == "@title" ? "my task" : c.displayName)
        << c.content;
    // The help description sits beside the template, with ".template" replaced by ".qh".
    EXPECT_EQ(t.descriptionPath(), dir_.file("my task.qh"));
  }
  // A file that cannot be opened makes load fail, with "OPEN ERROR!" as the name and no variables.
  BatchTemplate missing;
  EXPECT_FALSE(missing.load(dir_.file("gone.template")));
  EXPECT_EQ(missing.displayName(), "OPEN ERROR!");
  EXPECT_TRUE(missing.variables.empty());
}

// Translations come from "<lang>.ini" in the template's folder, section [xlate], keyed by the
// English text; a description not listed, like "Other", stays as written.
TEST_F(TemplateFileTest, DescriptionsAreTranslatedWhenTheFileIsThere) {
  const std::string lang = templateLanguage();
  write(lang + ".ini", "[xlate]\nTarget folder=Zielordner\nFirst=Erste\n");
  BatchTemplate t;
  ASSERT_TRUE(t.load(write("a.template", "$SET T=dir;/tmp;Target folder\n$SET U=text;x;Other\n")));
  EXPECT_EQ(t.variables[0].description, "Zielordner");
  EXPECT_EQ(t.variables[1].description, "Other");
  EXPECT_EQ(translateTemplateText(dir_.path(), "First"), "Erste");
}

// The first lookup finds no file and remembers that, so a translation file written afterwards is
// not read until the caches are cleared.
TEST_F(TemplateFileTest, WithoutATranslationFileNoFurtherLookupsAreMade) {
  const std::string lang = templateLanguage();
  EXPECT_EQ(translateTemplateText(dir_.path(), "Target folder"), "Target folder");
  write(lang + ".ini", "[xlate]\nTarget folder=Zielordner\n");
  EXPECT_EQ(translateTemplateText(dir_.path(), "Target folder"), "Target folder");
}

// Values go to the section "<section>-values" of the task file. An empty value is stored and read
// back as empty, not as the default. A 5000-character value comes back cut to 4095 characters.
TEST_F(TemplateFileTest, ValueStore) {
  const std::string task = dir_.file("task.config");
  TemplateValueStore store(task, "mainplugin");
  EXPECT_EQ(store.get("TARGET", "/def"), "/def");
  ASSERT_TRUE(store.set("TARGET", "/srv/in"));
  ASSERT_TRUE(store.set("EMPTY", ""));
  EXPECT_EQ(store.get("TARGET", "/def"), "/srv/in");
  EXPECT_EQ(store.get("EMPTY", "/def"), "");
  EXPECT_EQ(os::getProfileString(task, "mainplugin-values", "TARGET", ""), "/srv/in");
  ASSERT_TRUE(store.set("LONG", std::string(5000, 'x')));
  EXPECT_EQ(store.get("LONG", "").size(), 4095u);
}

}  // namespace
}  // namespace zt
