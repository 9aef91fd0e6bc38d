// The report's lines for each kind of operation (TZ=UTC).
#include <gtest/gtest.h>

#include "plugins/ztopAuditInfo/AuditReport.h"
#include "ztLib/Locale.h"

namespace zt {
namespace {

constexpr int64_t kT0 = 1772701623;

// Each operation gets its time from whole seconds (no fraction), so its expected text is built
// with localeDateTimeText from the same second, as the test does for kT0.
AuditOperation op(const char* operation, bool success, uint32_t handle, int64_t at) {
  AuditOperation o;
  o.time = os::dateTimeFromTimestamp(os::Timestamp{at, 0});
  o.operation = operation;
  o.success = success;
  o.handle = handle;
  return o;
}

// Every open uses handle 7 and computer ws7. Its description carries account, program and
// computer, and the expected lines show it printed after "Open File by ".
AuditOperation open(const char* account, const char* program, bool success, int64_t at) {
  AuditOperation o = op("Open File", success, 7, at);
  o.isOpen = true;
  o.account = account;
  o.program = program;
  o.computer = "ws7";
  o.description = std::string(account) + ". Program " + program + ". Computer ws7.";
  return o;
}

// The table fixes the layout. Opens and closes start at "[handle] ", while other operations are
// indented by three spaces. A failed operation adds a "** this operation FAILED **" line.
// 4000000000, beyond a signed 32-bit int, is printed as unsigned, and an empty description still
// leaves the space after the operation's name.
TEST(AuditReportTest, LinesOfEachOperation) {
  const std::string t = localeDateTimeText(os::Timestamp{kT0, 0});
  AuditOperation close = op("Close", true, 7, kT0);
  close.isClose = true;
  AuditOperation used = op("Used a granted permission.", true, 7, kT0);
  used.description = "Permission used Write Attributes";
  static const struct {
    AuditOperation operation;
    std::string line;
  } kCases[] = {
      {open("ws7\\\\ann", "/usr/bin/vim", true, kT0),
       "[7] " + t + ", Open File by ws7\\\\ann. Program /usr/bin/vim. Computer ws7.\n"},
      {open("ws7\\\\ann", "/usr/bin/cat", false, kT0),
       "[7] " + t +
           ", Open File by ws7\\\\ann. Program /usr/bin/cat. Computer ws7.\n"
           "   ** this operation FAILED **\n"},
      {close, "[7] " + t + ", Close \n"},
      {op("Delete", true, 7, kT0), "   [7] " + t + ", Delete \n"},
      {op("Delete", false, 4000000000u, kT0),
       "   [4000000000] " + t + ", Delete \n   ** this operation FAILED **\n"},
      {used, "   [7] " + t + ", Used a granted permission. Permission used Write Attributes\n"},
  };
  for (const auto& c : kCases) {
    // A fresh report for each case keeps the cases apart, since formatAuditOperation takes the
    // report by reference.
    AuditReport report;
    EXPECT_EQ(formatAuditOperation(c.operation, report), c.line) << c.operation.operation;
  }
}

TEST(AuditReportTest, TheLastSuccessfulOpenByAnotherProgramNamesTheUser) {
  AuditFileRecord record;
  record.firstSeen = os::dateTimeFromTimestamp(os::Timestamp{kT0, 0});
  record.lastSeen = os::dateTimeFromTimestamp(os::Timestamp{kT0 + 9, 0});
  // The four opens: ann with vim succeeds, bob's nano fails, eve's program shares only its file
  // name with the host program, and root runs the host program itself.
  record.operations = {open("ws7\\\\ann", "/usr/bin/vim", true, kT0),
                       open("ws7\\\\bob", "/usr/bin/nano", false, kT0 + 1),
                       open("ws7\\\\eve", "/home/eve/bin/ztrun", true, kT0 + 2),
                       open("ws7\\\\root", "/opt/zentorra/ztrun", true, kT0 + 3)};
  // The third argument is the host program. Only an open whose program equals this exact path
  // counts as the host's.
  const AuditReport report = formatAuditFileRecord(record, "/w/A.txt", "/opt/zentorra/ztrun");
  // rfind(..., 0) == 0 holds only when the text starts with the header giving the first and last
  // times seen.
  EXPECT_EQ(report.text.rfind("File/Directory /w/A.txt\n     from " +
                                  localeDateTimeText(os::Timestamp{kT0, 0}) + " to " +
                                  localeDateTimeText(os::Timestamp{kT0 + 9, 0}) + "\n",
                              0),
            0u);
  // Another program of the host's name is no host.
  EXPECT_EQ(report.user, "ws7\\\\eve");
  EXPECT_EQ(report.program, "/home/eve/bin/ztrun");
  EXPECT_EQ(report.computer, "ws7");
  // The success line is expected to come from root's later open of the host program, not from
  // eve's open that names the user.
  EXPECT_EQ(report.successLine.find("[7] "), 0u);
  EXPECT_NE(report.successLine.find("/opt/zentorra/ztrun. Computer ws7."), std::string::npos);
}

}  // namespace
}  // namespace zt
