/*
 * Exercises CMemMapFile, a named shared block with a lock that works across processes, by pairing
 * it with probe processes started through ProbeProcess or runProbe. Each test takes a fresh name
 * from uniqueObjectName, so runs and tests never meet on one block. Before the test acts, a probe
 * prints a line such as "ready" or "locked", and reading that line fixes the order of steps
 * between the two processes. The cases cover data written on either side, a lock held elsewhere,
 * an owner killed while holding the lock, a closed object, and sizes asked by later openers.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/os/system/LastError.h"
#include "tests/probes/ProbeProcess.h"
#include "ztLib/MemMapFile.h"
#include "ztLib/NamedEvents.h"

namespace zt {
namespace {

using test::ProbeProcess;
using test::uniqueObjectName;

// One block size for every test; the size table asks for kSize + 1 to reach one byte past the
// block the creator made.
constexpr uint32_t kSize = 280;

TEST(MemMapFile, DataIsSeenAcrossProcesses) {
  const std::string name = "Global\\" + uniqueObjectName("data");
  EXPECT_FALSE(CMemMapFile::Exists(name));
  {
    ProbeProcess writer({"block-create", name, std::to_string(kSize), "from the probe"});
    ASSERT_EQ(writer.readLine(), "ready");
    EXPECT_TRUE(CMemMapFile::Exists(name));

    CMemMapFile block;
    // The probe made this name already, so Create still returns true but attaches to the existing
    // block, which the already-exists last error proves.
    ASSERT_TRUE(block.Create(name, kSize, false, getNullDaclSecurityAttributes()));
    EXPECT_EQ(os::lastError(), os::kErrorAlreadyExists);
    char* view = static_cast<char*>(block.Lock(5000));
    ASSERT_TRUE(view);
    EXPECT_STREQ(view, "from the probe");
    std::strcpy(view, "from the test");
    EXPECT_TRUE(block.Unlock());
    // The probe maps the block itself and prints what it finds, so the text must be written and
    // the lock released before this call.
    EXPECT_EQ(test::runProbe({"block-read", name, std::to_string(kSize)}), "data from the test");
  }
  // Both holders are gone, and so is the block.
  EXPECT_FALSE(CMemMapFile::Exists(name));
  // Code 2 is the not-found error that getLastErrorText describes in SystemError_test, so the name
  // no longer resolves once no holder is left.
  EXPECT_EQ(test::runProbe({"block-read", name, std::to_string(kSize)}), "open-failed 2");
}

TEST(MemMapFile, LockTimesOutWhileAnotherProcessHoldsIt) {
  const std::string name = uniqueObjectName("busy");
  CMemMapFile block;
  ASSERT_TRUE(block.Create(name, kSize, false, getNullDaclSecurityAttributes()));
  ProbeProcess holder({"block-lock", name, std::to_string(kSize)});
  ASSERT_EQ(holder.readLine(), "locked");
  // The holder keeps the lock until it exits, so a 50 ms wait ends in a time-out; the failed Lock
  // leaves this object unlocked, which is why Unlock then returns false.
  EXPECT_EQ(block.Lock(50), nullptr);
  EXPECT_EQ(os::lastError(), os::kErrorWaitTimeout);
  EXPECT_FALSE(block.locked());
  EXPECT_FALSE(block.Unlock());
  // wait returns the holder's exit status once it has released the lock, after which a long Lock
  // here succeeds at once.
  EXPECT_EQ(holder.wait(), 0);
  EXPECT_NE(block.Lock(5000), nullptr);
  EXPECT_TRUE(block.Unlock());
}

TEST(MemMapFile, AbandonedMutexFailsOnceAndLeavesNobodyWaiting) {
  const std::string name = uniqueObjectName("abandon");
  CMemMapFile block;
  ASSERT_TRUE(block.Create(name, kSize, false, getNullDaclSecurityAttributes()));
  ProbeProcess owner({"block-lock", name, std::to_string(kSize)});
  ASSERT_EQ(owner.readLine(), "locked");
  // Killing the owner ends it without an unlock, so the mutex is left abandoned, not released.
  owner.kill();

  // Not a time-out: the dead owner is seen, the lock fails and the mutex is released.
  EXPECT_EQ(block.Lock(10000), nullptr);
  // The abandoned state is reported as the invalid-data error, distinct from the wait-timeout code
  // of the previous test.
  EXPECT_EQ(os::lastError(), os::kErrorInvalidData);
  EXPECT_FALSE(block.locked());

  // A third process can lock, so the failed Lock above did not leave this process holding the
  // abandoned mutex.
  ProbeProcess third({"block-lock", name, std::to_string(kSize)});
  EXPECT_EQ(third.readLine(), "locked");
  EXPECT_EQ(third.wait(), 0);
  // A zero wait only succeeds because the third probe has exited and released the lock.
  EXPECT_NE(block.Lock(0), nullptr);
  EXPECT_TRUE(block.Unlock());
}

TEST(MemMapFile, ClosedObjectsFailAtOnceAndCloseResets) {
  CMemMapFile block;
  // A default-constructed object has no handles, so even a 10 s Lock fails at once with the
  // invalid-handle error instead of waiting.
  EXPECT_EQ(block.Lock(10000), nullptr);
  EXPECT_EQ(os::lastError(), os::kErrorInvalidHandle);
  EXPECT_FALSE(block.Unlock());
  EXPECT_FALSE(block.Open(uniqueObjectName("missing"), kSize, true));
  EXPECT_EQ(os::lastError(), os::kErrorFileNotFound);

  // The backslash inside the name is changed by normalizeObjectName (to an underscore, per the
  // NamedEvents name table), and name() returns that normalized form.
  const std::string name = uniqueObjectName("a\\b");
  ASSERT_TRUE(block.Create(name, kSize, false, nullptr));
  EXPECT_EQ(block.name(), normalizeObjectName(name));
  EXPECT_EQ(block.size(), kSize);
  EXPECT_FALSE(block.readOnly());
  // Nested locks of one thread need as many unlocks; Close releases what is left.
  ASSERT_NE(block.Lock(0), nullptr);
  ASSERT_NE(block.Lock(0), nullptr);
  EXPECT_TRUE(block.Unlock());
  EXPECT_TRUE(block.locked());
  // Close releases the lock still held from the nested pair above and resets name, size and
  // readOnly to the values of a never-opened object.
  block.Close();
  EXPECT_FALSE(block.locked());
  EXPECT_EQ(block.name(), "");
  EXPECT_EQ(block.size(), 0u);
  EXPECT_TRUE(block.readOnly());
  EXPECT_EQ(block.Lock(0), nullptr);
}

TEST(MemMapFile, BlockSizesAreChecked) {
  const std::string name = uniqueObjectName("size");
  CMemMapFile creator;
  ASSERT_TRUE(creator.Create(name, kSize, false, nullptr));
  // create picks Create or Open, size is what is asked (0 on Open takes the whole block), ok is
  // the expected result and mapped the size() that must follow.
  static const struct {
    const char* what;
    bool create;
    uint32_t size;
    bool ok;
    uint32_t mapped;
  } kCases[] = {
      {"create, same size", true, kSize, true, kSize}, {"create, smaller", true, 24, true, 24},
      {"create, larger", true, kSize + 1, false, 0},   {"open, whole", false, 0, true, kSize},
      {"open, larger", false, kSize + 1, false, 0},
  };
  for (const auto& c : kCases) {
    CMemMapFile other;
    const bool ok =
        c.create ? other.Create(name, c.size, true, nullptr) : other.Open(name, c.size, true);
    EXPECT_EQ(ok, c.ok) << c.what;
    EXPECT_EQ(other.size(), c.mapped) << c.what;
    // A refused size leaves the object closed: no name and, from the table, size 0.
    if (!ok) {
      EXPECT_EQ(other.name(), "") << c.what;
    }
  }
}

}  // namespace
}  // namespace zt
