#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "plugins/ztopFolderSize/FilesByPriority.h"

namespace zt {
namespace {

struct File {
  const char* path;
  int64_t key;
  uint64_t kilobytes;
};

// Offers `patterns` (each a list of files in listing order) as collection
// does, stopping when the limit is reached; the selection.
std::vector<std::string> select(FilesByPriority& files,
                                const std::vector<std::vector<File>>& patterns) {
  for (const auto& pattern : patterns) {
    bool first = true;
    for (const File& f : pattern) {
      files.add(f.path, os::Timestamp{f.key, 0}, f.kilobytes, first);
      first = false;
    }
    if (files.limitReached()) break;
  }
  std::vector<std::string> out;
  files.takeFiles(out);
  return out;
}

// The same with each pattern's files handed over as one listing.
std::vector<std::string> selectByListing(FilesByPriority& files,
                                         const std::vector<std::vector<File>>& patterns) {
  for (const auto& pattern : patterns) {
    std::vector<std::string> paths;
    std::vector<os::Timestamp> keys;
    std::vector<uint64_t> kilobytes;
    for (const File& f : pattern) {
      paths.push_back(f.path);
      keys.push_back({f.key, 0});
      kilobytes.push_back(f.kilobytes);
    }
    files.addListing(std::move(paths), keys, std::move(kilobytes));
    if (files.limitReached()) break;
  }
  std::vector<std::string> out;
  files.takeFiles(out);
  return out;
}

TEST(FilesByPriorityTest, TargetsByCondition) {
  static const struct {
    int32_t condition;
    int32_t limit;
    bool killExtra;
    int64_t measured;
    bool hasTarget;
    int64_t target;
  } kCases[] = {
      {0, 100, true, 130, true, 40},   // 30 + a tenth of 100
      {0, 5, true, 8, true, 4},        // a tenth of 5 is 0: one extra
      {0, 100, false, 130, true, 30},  //
      {1, 1000, false, 1200, true, 200},
      {2, 1000, false, 600, true, 400},
      {2, 1000, true, 600, true, 500},
      // Conditions without a target choose nothing.
      {3, 100, true, 10, false, 0},
      {4, 100, true, 10, false, 0},
      {5, 100, true, 1000, false, 0},
      {9, 100, true, 1000, false, 0},
  };
  for (const auto& c : kCases) {
    FilesByPriority files(c.condition, c.limit, 0, c.killExtra, c.measured);
    EXPECT_EQ(files.hasTarget(), c.hasTarget) << c.condition;
    if (c.hasTarget) {
      EXPECT_EQ(files.target(), c.target) << c.condition << " " << c.limit;
    }
  }
}

TEST(FilesByPriorityTest, OrdersOldestFirstOrPatternByPattern) {
  // *.bak files, then *.log files, each in listing order with its time key.
  const std::vector<std::vector<File>> patterns = {
      {{"c.bak", 50, 1}, {"a.bak", 30, 1}, {"b.bak", 40, 1}},
      {{"x.log", 20, 1}, {"y.log", 10, 1}, {"z.log", 60, 1}, {"w.log", 35, 1}},
  };
  static const struct {
    int32_t order;
    int64_t measured;  // condition 0, limit 10, no extra: measured - 10 files
    std::vector<std::string> expected;
  } kCases[] = {
      {0, 15, {"y.log", "x.log", "a.bak", "w.log", "b.bak"}},
      {1, 15, {"a.bak", "b.bak", "c.bak", "y.log", "x.log"}},
      {1, 12, {"a.bak", "b.bak"}},
      {0, 12, {"y.log", "x.log"}},
      {0, 30, {"y.log", "x.log", "a.bak", "w.log", "b.bak", "c.bak", "z.log"}},
  };
  for (const auto& c : kCases) {
    FilesByPriority files(0, 10, c.order, false, c.measured);
    EXPECT_EQ(select(files, patterns), c.expected) << c.order << " " << c.measured;
    FilesByPriority listed(0, 10, c.order, false, c.measured);
    EXPECT_EQ(selectByListing(listed, patterns), c.expected) << c.order << " " << c.measured;
  }
}

// Equal keys keep the order in which the files were offered, also across a
// cut to the target after each pattern and with far more files than kept.
TEST(FilesByPriorityTest, EqualKeysKeepListingOrderThroughCuts) {
  std::vector<std::string> names;
  std::vector<File> many;
  for (int i = 0; i < 10000; ++i) names.push_back("f" + std::to_string(i));
  for (int i = 0; i < 10000; ++i) many.push_back({names[i].c_str(), 100 + (i % 3 == 0 ? 0 : 1), 0});
  std::vector<File> later = {{"old", 50, 0}, {"tie", 100, 0}};
  FilesByPriority files(0, 0, 0, false, 5);
  const std::vector<std::string> got = select(files, {many, later});
  EXPECT_EQ(got, (std::vector<std::string>{"old", "f0", "f3", "f6", "f9"}));
  FilesByPriority listed(0, 0, 0, false, 5);
  EXPECT_EQ(selectByListing(listed, {many, later}), got);

  FilesByPriority three(0, 0, 0, false, 3);
  EXPECT_EQ(select(three, {{{"p", 7, 0}, {"q", 7, 0}, {"r", 7, 0}, {"s", 7, 0}}}),
            (std::vector<std::string>{"p", "q", "r"}));
}

TEST(FilesByPriorityTest, SizeModesTakeFilesUntilTheirKilobytesReachTheTarget) {
  // Condition 2, 1000 MB wanted, 600 free: 400 MB = 409,600 KB.
  FilesByPriority files(2, 1000, 0, false, 600);
  const std::vector<std::string> got = select(
      files,
      {{{"new", 90, 409600}, {"a", 10, 200000}, {"b", 20, 209599}, {"c", 30, 1}}, {{"d", 40, 5}}});
  // a + b is one kilobyte short: c completes it, d is not needed.
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c"}));
  FilesByPriority listed(2, 1000, 0, false, 600);
  EXPECT_EQ(selectByListing(
                listed, {{{"new", 90, 409600}, {"a", 10, 200000}, {"b", 20, 209599}, {"c", 30, 1}},
                         {{"d", 40, 5}}}),
            got);

  // Files below a kilobyte count nothing toward the target.
  FilesByPriority small(1, 0, 1, false, 1);
  std::vector<std::string> out;
  small.add("tiny", {1, 0}, 0, true);
  EXPECT_FALSE(small.limitReached());
  EXPECT_FALSE(small.takeFiles(out));
  EXPECT_EQ(out, std::vector<std::string>{"tiny"});
}

// Thousands of files in three patterns, keys with many ties in seconds and
// in nanoseconds, against a stable sort of what each order asks for: the
// choice must name the same files in the same order, whether they are
// offered one by one or as listings, and whether all or part is taken.
TEST(FilesByPriorityTest, LargeChoicesMatchAStableSortOfTheirKeys) {
  struct Offered {
    std::string path;
    os::Timestamp key;
    uint64_t kilobytes;
  };
  std::mt19937_64 random(7);
  std::vector<std::vector<Offered>> patterns(3);
  for (size_t p = 0; p < patterns.size(); ++p) {
    for (int i = 0; i < 3000; ++i) {
      patterns[p].push_back(
          {"p" + std::to_string(p) + "-" + std::to_string(i),
           {static_cast<int64_t>(random() % 500) - 100, static_cast<int32_t>(random() % 3) * 1000},
           random() % 2048});
    }
  }
  const auto earlier = [](const Offered* a, const Offered* b) {
    return a->key.seconds != b->key.seconds ? a->key.seconds < b->key.seconds
                                            : a->key.nanoseconds < b->key.nanoseconds;
  };
  static const struct {
    int32_t condition;  // 0 files, 1 megabytes
    int32_t order;
    int64_t target;
  } kCases[] = {
      {0, 0, 2500}, {0, 0, 9000}, {0, 0, 20000}, {0, 1, 2500}, {0, 1, 4000}, {0, 1, 20000},
      {1, 0, 900},  {1, 0, 5000}, {1, 0, 99999}, {1, 1, 900},  {1, 1, 2000}, {1, 1, 99999},
  };
  for (const auto& c : kCases) {
    // What the order asks for, patterns after the one that met the limit
    // left unlisted.
    std::vector<const Offered*> expected;
    std::vector<const Offered*> batch;
    uint64_t kilobytes = 0;
    for (const auto& pattern : patterns) {
      for (const Offered& f : pattern) batch.push_back(&f), kilobytes += f.kilobytes;
      if (c.order == 1) {
        std::stable_sort(batch.begin(), batch.end(), earlier);
        expected.insert(expected.end(), batch.begin(), batch.end());
        batch.clear();
        const int64_t held = c.condition == 0 ? static_cast<int64_t>(expected.size())
                                              : static_cast<int64_t>(kilobytes / 1024);
        if (held >= c.target) break;
      }
    }
    std::stable_sort(batch.begin(), batch.end(), earlier);
    expected.insert(expected.end(), batch.begin(), batch.end());
    std::vector<std::string> wanted;
    int64_t remaining = c.target * 1024;
    for (const Offered* f : expected) {
      if (c.condition == 0 ? static_cast<int64_t>(wanted.size()) == c.target : remaining <= 0) {
        break;
      }
      wanted.push_back(f->path);
      remaining -= static_cast<int64_t>(f->kilobytes);
    }
    // Condition 1 with a limit of 0 wants the measured value in megabytes.
    FilesByPriority one(c.condition, 0, c.order, false, c.target);
    FilesByPriority listed(c.condition, 0, c.order, false, c.target);
    for (const auto& pattern : patterns) {
      std::vector<std::string> paths;
      std::vector<os::Timestamp> keys;
      std::vector<uint64_t> sizes;
      for (size_t i = 0; i < pattern.size(); ++i) {
        one.add(pattern[i].path, pattern[i].key, pattern[i].kilobytes, i == 0);
        paths.push_back(pattern[i].path);
        keys.push_back(pattern[i].key);
        sizes.push_back(pattern[i].kilobytes);
      }
      listed.addListing(std::move(paths), keys, std::move(sizes));
      const bool oneDone = one.limitReached();
      ASSERT_EQ(listed.limitReached(), oneDone);
      if (oneDone) break;
    }
    std::vector<std::string> got;
    one.takeFiles(got);
    EXPECT_EQ(got, wanted) << c.condition << " " << c.order << " " << c.target;
    listed.takeFiles(got);
    EXPECT_EQ(got, wanted) << c.condition << " " << c.order << " " << c.target;
  }
}

// A target of more than 2,097,151 megabytes counts its kilobytes in 64 bits.
TEST(FilesByPriorityTest, HugeSizeTargetsDoNotWrap) {
  FilesByPriority files(2, 2147483647, 1, false, 0);
  ASSERT_EQ(files.target(), 2147483647);
  const uint64_t terabyte = uint64_t{1} << 30;  // in kilobytes
  files.add("a", {1, 0}, terabyte, true);
  files.add("b", {2, 0}, terabyte, false);
  EXPECT_FALSE(files.limitReached());
  std::vector<std::string> out;
  EXPECT_FALSE(files.takeFiles(out));
  EXPECT_EQ(out.size(), 2u);
  // Pattern order: once the total reaches the target no further pattern is listed.
  FilesByPriority enough(2, 2048, 1, false, 0);
  enough.add("a", {1, 0}, terabyte * 2, true);
  EXPECT_TRUE(enough.limitReached());
}

TEST(FilesByPriorityTest, SplitsPatternLists) {
  static const struct {
    const char* text;
    std::vector<std::string> patterns;
  } kCases[] = {
      {" ;*.bak;;*.log; ", {"*.bak", "*.log"}},
      {"*.bak;*.log", {"*.bak", "*.log"}},
      {"  *.tmp  ", {"*.tmp"}},
      {";;; ", {}},
      {"", {}},
      {"a b.txt;*.old", {"a b.txt", "*.old"}},
  };
  for (const auto& c : kCases) EXPECT_EQ(splitPatterns(c.text), c.patterns) << c.text;
}

}  // namespace
}  // namespace zt
