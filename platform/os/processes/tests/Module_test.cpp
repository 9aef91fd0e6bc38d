#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/os/processes/Module.h"
#include "tests/support/TestSupport.h"

namespace zt::os {
namespace {

using NextValueFn = int (*)();

std::string testModulePath() {
  const char* p = std::getenv("ZT_OS_TEST_MODULE");
  return p ? p : "";
}

TEST(ModuleTest, OpenFailuresLeaveALoaderText) {
  test::TempDir tmp;
  test::writeFile(tmp.file("notelf.so"), "plain text, not a module\n");
  static const struct {
    std::string path;
  } kCases[] = {
      {""},
      {tmp.file("missing.so")},
      {tmp.file("notelf.so")},
      {tmp.path().string()},
  };
  for (const auto& c : kCases) {
    Module m;
    EXPECT_FALSE(m.open(c.path)) << c.path;
    EXPECT_FALSE(m.isOpen()) << c.path;
    EXPECT_FALSE(m.errorText().empty()) << c.path;
    EXPECT_EQ(m.symbol("testModuleNextValue"), nullptr) << c.path;
  }
}

TEST(ModuleTest, SymbolsAndARealUnload) {
  Module m;
  ASSERT_TRUE(m.open(testModulePath())) << m.errorText();
  EXPECT_EQ(m.symbol("noSuchSymbol"), nullptr);
  EXPECT_EQ(m.symbol(nullptr), nullptr);
  auto next = reinterpret_cast<NextValueFn>(m.symbol("testModuleNextValue"));
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next(), 1);
  EXPECT_EQ(next(), 2);

  // Reopening through the same object closes first: the state starts again.
  ASSERT_TRUE(m.open(testModulePath())) << m.errorText();
  next = reinterpret_cast<NextValueFn>(m.symbol("testModuleNextValue"));
  EXPECT_EQ(next(), 1);
  m.close();
  EXPECT_FALSE(m.isOpen());
  EXPECT_EQ(m.symbol("testModuleNextValue"), nullptr);
}

TEST(ModuleTest, MoveHandsOverTheHandle) {
  Module a;
  ASSERT_TRUE(a.open(testModulePath())) << a.errorText();
  auto next = reinterpret_cast<NextValueFn>(a.symbol("testModuleNextValue"));
  EXPECT_EQ(next(), 1);

  Module b(std::move(a));
  EXPECT_FALSE(a.isOpen());
  ASSERT_TRUE(b.isOpen());
  // Still the same loaded copy: its state went along.
  EXPECT_EQ(reinterpret_cast<NextValueFn>(b.symbol("testModuleNextValue"))(), 2);

  Module c;
  c = std::move(b);
  EXPECT_FALSE(b.isOpen());
  EXPECT_EQ(reinterpret_cast<NextValueFn>(c.symbol("testModuleNextValue"))(), 3);
}

TEST(ModuleTest, ByteCopiesKeepSeparateState) {
  test::TempDir tmp;
  const std::string copy0 = tmp.file("copy_0.so");
  const std::string copy1 = tmp.file("copy_1.so");
  std::filesystem::copy_file(testModulePath(), copy0);
  std::filesystem::copy_file(testModulePath(), copy1);
  Module m0, m1;
  ASSERT_TRUE(m0.open(copy0)) << m0.errorText();
  ASSERT_TRUE(m1.open(copy1)) << m1.errorText();
  auto next0 = reinterpret_cast<NextValueFn>(m0.symbol("testModuleNextValue"));
  auto next1 = reinterpret_cast<NextValueFn>(m1.symbol("testModuleNextValue"));
  ASSERT_NE(next0, next1);
  EXPECT_EQ(next0(), 1);
  EXPECT_EQ(next0(), 2);
  EXPECT_EQ(next1(), 1);
}

TEST(ModuleTest, ModulesFromDescriptorsAreTheFilesHeldEachWithItsOwnState) {
  test::TempDir tmp;
  const std::string copy0 = tmp.file("copy_0.so");
  const std::string copy1 = tmp.file("copy_1.so");
  std::filesystem::copy_file(testModulePath(), copy0);
  std::filesystem::copy_file(testModulePath(), copy1);
  UniqueFd file0(::open(copy0.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file0.valid());
  // The name now leads to something else; the file held is what loads.
  std::filesystem::remove(copy0);
  test::writeFile(copy0, "plain text, not a module\n");
  Module m0, m1;
  ASSERT_TRUE(m0.open(std::move(file0))) << m0.errorText();
  // Opened after the first load: it may get the number the first had.
  ASSERT_TRUE(m1.open(UniqueFd(::open(copy1.c_str(), O_RDONLY | O_CLOEXEC)))) << m1.errorText();
  auto next0 = reinterpret_cast<NextValueFn>(m0.symbol("testModuleNextValue"));
  auto next1 = reinterpret_cast<NextValueFn>(m1.symbol("testModuleNextValue"));
  ASSERT_NE(next0, nullptr);
  ASSERT_NE(next0, next1);
  EXPECT_EQ(next0(), 1);
  EXPECT_EQ(next0(), 2);
  EXPECT_EQ(next1(), 1);

  // Moved and reloaded alike; a missing descriptor is a failed load.
  Module moved(std::move(m0));
  EXPECT_EQ(reinterpret_cast<NextValueFn>(moved.symbol("testModuleNextValue"))(), 3);
  Module none;
  EXPECT_FALSE(none.open(UniqueFd()));
  EXPECT_FALSE(none.errorText().empty());
}

// A byte copy kept in another folder, as the multi-plug-in runner keeps its
// subtasks' plug-ins, still finds the library its original finds beside it.
TEST(ModuleTest, ACopyFindsTheLibrariesOfItsOriginalFolder) {
  const char* env = std::getenv("ZT_OS_TEST_NEEDING");
  ASSERT_NE(env, nullptr);
  const std::filesystem::path original = env;
  test::TempDir tmp;
  const std::string copy0 = tmp.file("step_0.so");
  const std::string copy1 = tmp.file("step_1.so");
  std::filesystem::copy_file(original, copy0);
  std::filesystem::copy_file(original, copy1);
  const auto opened = [](const std::string& path) {
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  };

  // Without the origin, the library is nowhere the loader looks.
  Module lost;
  EXPECT_FALSE(lost.open(opened(copy0)));
  EXPECT_NE(lost.errorText().find("libos_test_needed.so"), std::string::npos) << lost.errorText();

  const std::string origin = original.parent_path().string();
  Module m0, m1;
  ASSERT_TRUE(m0.open(opened(copy0), origin)) << m0.errorText();
  ASSERT_TRUE(m1.open(opened(copy1), origin + "/")) << m1.errorText();
  auto next0 = reinterpret_cast<NextValueFn>(m0.symbol("testNeedingNextValue"));
  auto next1 = reinterpret_cast<NextValueFn>(m1.symbol("testNeedingNextValue"));
  ASSERT_NE(next0, nullptr);
  ASSERT_NE(next0, next1);
  // The copies keep their own state; the library is the process's one.
  EXPECT_EQ(next0(), 43);
  EXPECT_EQ(next0(), 44);
  EXPECT_EQ(next1(), 43);
  m0.close();
  EXPECT_EQ(next1(), 44);

  // A file that is no module of this machine loads nothing first and fails
  // as the loader says.
  test::writeFile(tmp.file("notelf.so"), std::string(64, '\x7f'));
  Module bad;
  EXPECT_FALSE(bad.open(opened(tmp.file("notelf.so")), origin));
  EXPECT_FALSE(bad.errorText().empty());
}

}  // namespace
}  // namespace zt::os
