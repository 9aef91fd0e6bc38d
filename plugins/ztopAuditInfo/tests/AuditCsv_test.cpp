// The report template, the CSV layout, rows and file names (TZ=UTC).
#include <gtest/gtest.h>

#include "plugins/ztopAuditInfo/AuditCsv.h"
#include "plugins/ztopAuditInfo/AuditSettings.h"

namespace zt {
namespace {

CTaskEnvironment eventEnvironment() {
  // A rename event with watched folder /watch, reason FILEREN, new and old names, and event number
  // 42.
  CTaskEnvironment env("audit", 7);
  env.SetRenameVariables("/watch", "FILEREN", "/watch/new name.txt", "/watch/old.txt", 42);
  return env;
}

TEST(AuditCsvTest, TemplateIsExpandedInOnePass) {
  const CTaskEnvironment env = eventEnvironment();
  AuditEventValues v;
  // The values themselves hold %...% markers; these surviving in the output proves that
  // substituted text is not expanded a second time.
  v.report = "File/Directory /watch/%ZT_USER%.txt\n";
  v.user = "host\\\\ann";
  v.program = "/usr/bin/vim";
  v.computer = "%ZT_FILE%";
  static const struct {
    const char* text;
    const char* expanded;
  } kCases[] = {
      {"%DEFAULT%\n", "File/Directory /watch/%ZT_USER%.txt\n\n"},
      {"%ZT_USER% with %ZT_PROGRAM% on %ZT_COMPUTER%",
       "host\\\\ann with /usr/bin/vim on %ZT_FILE%"},
      {"%ZT_REASON% %ZT_FILE_N% was %ZT_OFILE_N% (%ZT_CUREVT%)",
       "FILEREN new name.txt was old.txt (42)"},
      {"100% sure: %ZT_FILE%", "100% sure: /watch/new name.txt"},
      {"%UNKNOWN% %%4416 %", "%UNKNOWN% %%4416 %"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    // %DEFAULT% gives the report text, _N names give the file name without its folder, and unknown
    // names or lone percent signs pass through unchanged.
    EXPECT_EQ(expandAuditText(c.text, env, v), c.expanded) << c.text;
  }
}

TEST(AuditCsvTest, HeaderRowTemplateAndSeparators) {
  // The default column set with a comma separator: each header is the variable name without ZT_,
  // quoted.
  const AuditCsvLayout layout = buildAuditCsvLayout(kDefaultAuditCsvColumns, ",");
  EXPECT_EQ(layout.header,
            "\"DATE\",\"TIME\",\"REASON\",\"USER\",\"PROGRAM\",\"COMPUTER\",\"OFILE\",\"FILE\"");
  EXPECT_EQ(layout.rowTemplate,
            "\"%ZT_DATE%\",\"%ZT_TIME%\",\"%ZT_REASON%\",\"%ZT_USER%\",\"%ZT_PROGRAM%\","
            "\"%ZT_COMPUTER%\",\"%ZT_OFILE%\",\"%ZT_FILE%\"");
  static const struct {
    int32_t setting;
    const char* header;
  } kCases[] = {{0, "\"USER\"\t\"FILE_N\""},
                {1, "\"USER\",\"FILE_N\""},
                {2, "\"USER\";\"FILE_N\""},
                {9, "\"USER\"\"FILE_N\""}};
  for (const auto& c : kCases) {
    // Setting 0 gives a tab, 1 a comma and 2 a semicolon; 9 gives no separator at all.
    EXPECT_EQ(buildAuditCsvLayout({"ZT_USER", "ZT_FILE_N"}, auditCsvSeparator(c.setting)).header,
              c.header)
        << c.setting;
  }
}

TEST(AuditCsvTest, ValuesWithQuotesAndLineBreaksStayInTheirField) {
  const CTaskEnvironment env = eventEnvironment();
  AuditEventValues v;
  v.user = "ann \"the admin\"";
  v.program = "/opt/tool\r\nx";
  // The final true quotes the values for CSV: inner quotes are doubled, and CR and LF each become
  // a space.
  const std::string row = expandAuditText(
      buildAuditCsvLayout({"ZT_USER", "ZT_PROGRAM", "ZT_FILE_N"}, ",").rowTemplate, env, v, true);
  EXPECT_EQ(row, "\"ann \"\"the admin\"\"\",\"/opt/tool  x\",\"new name.txt\"");
  // Text with nothing to escape is returned as it was.
  EXPECT_EQ(csvFieldText("plain value"), "plain value");
}

TEST(AuditCsvTest, FileNames) {
  const os::Timestamp at{1772701623, 0};  // 2026-03-05 09:07:03 UTC, week 09
  static const struct {
    const char* dir;
    const char* base;
    int32_t append;
    const char* file;
  } kCases[] = {
      {"/out", "FileEvents.csv", 0, "/out/FileEvents.csv"},
      {"/out/", "FileEvents.csv", 1, "/out/FileEvents_202603.csv"},
      {"/out", "FileEvents.csv", 2, "/out/FileEvents_20260305.csv"},
      {"/out", "FileEvents.csv", 3, "/out/FileEvents_20260305_09.csv"},
      {"/out", "FileEvents.csv", 4, "/out/FileEvents_202609.csv"},
      {"/out", "FileEvents.csv", 7, "/out/FileEvents_.csv"},
      {"/out", "events", 3, "/out/events_20260305_09"},
      {"/out.d", "events", 2, "/out.d/events_20260305"},
  };
  for (const auto& c : kCases) {
    // Suffixes: 1 year and month, 2 date, 3 date and hour, 4 year and week, and 7 nothing after
    // the underscore. The suffix goes before the extension, or at the end when the base has none,
    // and the dot in "/out.d" is not treated as one.
    EXPECT_EQ(auditCsvFileName(c.dir, c.base, c.append, at), c.file) << c.base << " " << c.append;
  }
}

}  // namespace
}  // namespace zt
