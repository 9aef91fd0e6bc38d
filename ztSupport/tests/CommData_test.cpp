/*
 * Tests the comm-data exports and the CommData class behind them. A table of steps drives the
 * exports through `run`. The exports keep their state from one call to the next, so each step
 * relies on the ones before it and the table's order matters. Direct CommData tests check that
 * names are matched regardless of case, that lists keep insertion order with the event-result slot
 * first, that bad arguments give fixed results, and that four threads can use one instance at
 * once.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ztSupport/CommData.h"
#include "ztSupport/ztSupport.h"

namespace zt {
namespace {

// Each step calls one export; `result` is what it gives (-2: the call gives
// nothing), `value` what getCommData left in its buffer of `size` bytes.
enum class Op { kSet, kGet, kHas, kDel, kSetResult, kGetResult };
struct Step {
  Op op;
  const char* name;
  const char* value;  // kSet: the value; kGet: the expected buffer
  int size;           // kGet: the buffer size; kSetResult: the number
  int result;
};

// Calls that give no result return -2 so the table can expect that value; -3 comes only from an Op
// outside the enum. For kGet, the vector holds four extra 'x' guard bytes past `size`, and
// `buffer` takes exactly `size` bytes, padding included.
int run(const Step& s, std::string& buffer) {
  switch (s.op) {
    case Op::kSet:
      setCommData(s.name, s.value);
      return -2;
    case Op::kGet: {
      std::vector<char> buf(static_cast<size_t>(s.size) + 4, 'x');
      const int r = getCommData(s.name, buf.data(), s.size);
      buffer.assign(buf.data(), static_cast<size_t>(s.size));
      // Nothing is written past the given size.
      EXPECT_EQ(std::string(buf.data() + s.size, 4), "xxxx") << s.name;
      return r;
    }
    case Op::kHas:
      return hasCommData(s.name);
    case Op::kDel:
      return delCommData(s.name);
    case Op::kSetResult:
      setEventResult(s.size);
      return -2;
    case Op::kGetResult:
      return getEventResult();
  }
  return -3;
}

// An unknown name gets -1 and a hit gets 0. A 5-byte buffer for "/out/dir" yields "/out" plus a
// terminating nul. For the message, "été" is five bytes (c3 a9 74 c3 a9); four fit before the nul,
// but the fourth would start the second "é", so only "ét" (3 bytes) is kept.
TEST(CommDataTest, ExportsFollowTheTable) {
  static const Step kSteps[] = {
      {Op::kGetResult, "", "", 0, 0},
      {Op::kGet, "DO_NOT_MONITOR", "", 8, -1},
      {Op::kSet, "DO_NOT_MONITOR", "/out/dir", 0, -2},
      {Op::kHas, "do_not_monitor", "", 0, 1},
      {Op::kHas, "Do_Not_Monitor_SUB", "", 0, 0},
      {Op::kGet, "do_not_MONITOR", "/out/dir", 20, 0},
      {Op::kGet, "DO_NOT_MONITOR", "/out", 5, 0},
      {Op::kSet, "DO_NOT_MONITOR_SUB", "1", 0, -2},
      {Op::kSet, "DO_NOT_MONITOR_MSG", "\xc3\xa9t\xc3\xa9", 0, -2},
      // A cut never splits a character.
      {Op::kGet, "do_not_monitor_msg", "\xc3\xa9t", 5, 0},
      {Op::kSet, "do_not_monitor", "/other", 0, -2},
      {Op::kGet, "DO_NOT_MONITOR", "/other", 10, 0},
      {Op::kDel, "DO_NOT_MONITOR_SUB", "", 0, 0},
      {Op::kDel, "DO_NOT_MONITOR_SUB", "", 0, -1},
      {Op::kSetResult, "", "", 6, -2},
      {Op::kGetResult, "", "", 0, 6},
      {Op::kSetResult, "", "", -3, -2},
      {Op::kGetResult, "", "", 0, -3},
      // The reserved name is reached only through slot 0.
      {Op::kSet, "kveR143666", "99", 0, -2},
      {Op::kGetResult, "", "", 0, -3},
      {Op::kHas, "kveR143666", "", 0, 1},
      {Op::kDel, "kveR143666", "", 0, 0},
      {Op::kGetResult, "", "", 0, -3},
      {Op::kGet, "", "", 4, -1},
  };
  for (size_t i = 0; i < sizeof(kSteps) / sizeof(kSteps[0]); ++i) {
    const Step& s = kSteps[i];
    std::string buffer;
    EXPECT_EQ(run(s, buffer), s.result) << "step " << i << " " << s.name;
    if (s.op == Op::kGet) {
      const std::string want = s.value;
      // The expected buffer is the value padded with nuls out to `size`, so getCommData must zero
      // its unused bytes, not leave the 'x' fill; e.g. "/out" with size 5 is "/out\0".
      EXPECT_EQ(buffer, want + std::string(static_cast<size_t>(s.size) - want.size(), '\0'))
          << "step " << i;
    }
  }
}

// Names come back lowercased, and remove matches regardless of case ("B" drops "b"). Two
// setEventResult calls keep one slot, listed first although made after "a" and "c"; "d", set
// later, goes last.
TEST(CommDataTest, ListsKeepOrderAndTheResultSlot) {
  CommData data;
  data.set("A", "1");
  data.set("b", "2");
  data.set("C", "3");
  data.remove("B");
  EXPECT_EQ(data.names(), (std::vector<std::string>{"a", "c"}));
  data.setEventResult(6);
  data.setEventResult(7);
  data.set("D", "4");
  EXPECT_EQ(data.names(), (std::vector<std::string>{CommData::kEventResultName, "a", "c", "d"}));
  EXPECT_EQ(data.eventResult(), 7);
  EXPECT_FALSE(data.remove("x"));
  std::string value;
  EXPECT_TRUE(data.get("c", value));
  EXPECT_EQ(value, "3");
}

// With a null name, getCommData zeroes the whole 4-byte buffer and returns 0, and delCommData
// returns 0. Deleting the empty name returns -1.
TEST(CommDataTest, BadArgumentsAreHarmless) {
  char buf[4] = {'a', 'b', 'c', 'd'};
  setCommData(nullptr, nullptr);
  EXPECT_EQ(hasCommData(nullptr), 1);
  EXPECT_EQ(getCommData(nullptr, buf, 4), 0);
  EXPECT_EQ(std::string(buf, 4), std::string(4, '\0'));
  EXPECT_EQ(getCommData("", nullptr, 10), 0);
  EXPECT_EQ(getCommData("", buf, 0), 0);
  EXPECT_EQ(delCommData(nullptr), 0);
  EXPECT_EQ(delCommData(""), -1);
}

// Each thread's last step sets the result to 1999 and leaves its name in place (1999 % 3 is 1), so
// whichever thread finishes last, the result is 1999 and the result slot heads the list.
TEST(CommDataTest, ThreadsMayUseItAtOnce) {
  CommData data;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&data, t] {
      const std::string name = "name" + std::to_string(t);
      for (int i = 0; i < 2000; ++i) {
        data.set(name, std::to_string(i));
        std::string value;
        EXPECT_TRUE(data.get(name, value));
        data.setEventResult(i);
        if (i % 3 == 0) data.remove(name);
      }
    });
  }
  for (auto& th : threads) th.join();
  const std::vector<std::string> names = data.names();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names[0], CommData::kEventResultName);
  EXPECT_EQ(data.eventResult(), 1999);
}

}  // namespace
}  // namespace zt
