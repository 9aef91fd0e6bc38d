/*
 * Checks the named-event layer: how event and object names are built, signalling between
 * processes, creation that must be new versus creation that may join, existence after the holder
 * dies, and the access mode read from the common settings. A probe process plays the other side
 * each time. The test reads its status lines, such as "ready" or "handle", before acting so that
 * set, wait and create happen in a known order.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/os/system/LastError.h"
#include "tests/probes/ProbeProcess.h"
#include "tests/support/TempInstallation.h"
#include "tests/support/TestSupport.h"
#include "ztLib/NamedEvents.h"

namespace zt {
namespace {

using test::ProbeProcess;
using test::uniqueObjectName;

TEST(NamedEvents, NamesFollowTheSystemRules) {
  EXPECT_TRUE(isGlobalNamespaceUsable());
  // Event names get a fixed global prefix and are lower-cased, while spaces are kept as they are.
  EXPECT_EQ(namedEventObjectName("MailCombiner"), "Global\\ostrZentor4Evt_mailcombiner");
  EXPECT_EQ(namedEventObjectName("tbhWorkerTask 1"), "Global\\ostrZentor4Evt_tbhworkertask 1");

  // Only an exact, case-sensitive leading "Global\\" survives normalizeObjectName; every other
  // backslash becomes an underscore, so "global\\x" turns into "global_x" and "\\lead\\\\double\\"
  // into "_lead__double_".
  static const struct {
    const char* input;
    const char* expected;
  } kCases[] = {
      {"Global\\ostrzt4_task_current", "Global\\ostrzt4_task_current"},
      {"Global\\first\\second", "Global\\first_second"},
      {"first\\second", "first_second"},
      {"\\lead\\\\double\\", "_lead__double_"},
      {"global\\x", "global_x"},
      {"Global\\", "Global\\"},
      {"", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(normalizeObjectName(c.input), c.expected) << c.input;
}

TEST(NamedEvents, SetInOneProcessWakesAWaiterInAnother) {
  const std::string name = uniqueObjectName("Wake");
  // The false second argument asks for a new event only; the exclusive-creation test shows it
  // failing while another process holds the name, and true joining instead.
  auto event = createNamedEvent(name, false);
  ASSERT_TRUE(event);

  ProbeProcess waiter({"event-wait", name, "10000"});
  ASSERT_EQ(waiter.readLine(), "ready");
  event->set();
  // The waiter blocks with a 10 s limit, so "signaled" proves the set from this process reached
  // it.
  EXPECT_EQ(waiter.readLine(), "signaled");

  event->reset();
  // Now the direction is reversed: the probe sets the event and this process must see it.
  EXPECT_EQ(test::runProbe({"event-set", name}), "set");
  EXPECT_EQ(event->wait(10000), os::WaitStatus::kSignaled);
  // Manual reset: it stays set until reset.
  EXPECT_EQ(event->wait(0), os::WaitStatus::kSignaled);
  event->reset();
  EXPECT_EQ(event->wait(0), os::WaitStatus::kTimeout);
}

TEST(NamedEvents, ExclusiveCreationFailsWhileAnotherProcessHoldsTheEvent) {
  const std::string name = uniqueObjectName("Excl");
  auto mine = createNamedEvent(name, false);
  ASSERT_TRUE(mine);
  // With 0 the probe must create a new event and fails with 183, the already-exists code; with 1
  // it joins the existing one.
  EXPECT_EQ(test::runProbe({"event-create", name, "0"}), "null 183");
  EXPECT_EQ(test::runProbe({"event-create", name, "1"}), "handle");
  // Dropping the only handle here lets the event vanish, so the probe next creates it afresh and
  // holds it alone.
  mine.reset();

  ProbeProcess holder({"event-create", name, "0"});
  ASSERT_EQ(holder.readLine(), "handle");
  EXPECT_FALSE(createNamedEvent(name, false));
  EXPECT_EQ(os::lastError(), os::kErrorAlreadyExists);
  auto shared = createNamedEvent(name, true);
  ASSERT_TRUE(shared);
  shared->set();
  // The waiter uses a zero wait, yet still reports "signaled" because the manual-reset event was
  // set before it started.
  ProbeProcess waiter({"event-wait", name, "0"});
  EXPECT_EQ(waiter.readLine(), "ready");
  EXPECT_EQ(waiter.readLine(), "signaled");
}

TEST(NamedEvents, ExistsWhileHeldAndNotAfterTheHolderWasKilled) {
  const std::string name = uniqueObjectName("Held");
  EXPECT_FALSE(namedEventExists(name));
  ProbeProcess holder({"event-create", name, "0"});
  ASSERT_EQ(holder.readLine(), "handle");
  EXPECT_TRUE(namedEventExists(name));
  EXPECT_EQ(test::runProbe({"event-exists", name}), "yes");
  // An account that may not open it still sees it exist.
  if (test::runsAsRoot()) {
    // The other account gets 5, the access-denied code, on creating or joining, yet the existence
    // check below still answers yes.
    EXPECT_EQ(test::runProbe({"--as-uid=65534", "event-create", name, "1"}), "null 5");
    EXPECT_EQ(test::runProbe({"--as-uid=65534", "event-exists", name}), "yes");
  }

  // Killing the only holder destroys the event, so existence turns false and a must-be-new
  // creation succeeds again.
  holder.kill();
  EXPECT_EQ(test::runProbe({"event-exists", name}), "no");
  EXPECT_FALSE(namedEventExists(name));
  auto event = createNamedEvent(name, false);
  EXPECT_TRUE(event);
}

TEST(NamedEvents, RightsComeFromTheCommonSettings) {
  // Each case writes a fresh common ini: without a namedobjects everyone=1 setting the mode stays
  // 0660 and other accounts cannot join; with it the mode is 0666. Section and key match without
  // regard to case, and spaces around '=' and LF or CRLF endings are accepted.
  static const struct {
    const char* commonIni;
    uint32_t mode;
    bool joinOtherAccounts;
  } kCases[] = {
      {"", 0660, false},
      {"[namedobjects]\r\neveryone=0\r\n", 0660, false},
      {"[namedobjects]\r\neveryone=1\r\n", 0666, true},
      {"[NamedObjects]\neveryone = 1\n", 0666, true},
  };
  for (const auto& c : kCases) {
    test::TempInstallation installation;
    installation.writeCommonIni(c.commonIni);
    EXPECT_EQ(readObjectSecurity().mode, c.mode) << c.commonIni;
    EXPECT_EQ(readObjectSecurity().joinOtherAccounts, c.joinOtherAccounts) << c.commonIni;
  }
}

}  // namespace
}  // namespace zt
