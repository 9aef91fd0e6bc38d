#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace zt::test {

// A fresh folder under the system's temporary folder, removed with its content
// when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() / name as a string.
  std::string file(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// Writes `content` byte for byte; creates missing folders.
void writeFile(const std::filesystem::path& path, const std::string& content);
// The whole file, byte for byte ("" when missing).
std::string readFile(const std::filesystem::path& path);

// Runs `operation` on a thread of its own for up to `limit`: false when it
// was still running then, for an operation that must not wait at the FIFO
// `fifo`, which is then opened from its other end so that the waiter goes
// and the test ends.
bool finishesWithin(std::chrono::seconds limit, const std::function<void()>& operation,
                    const std::filesystem::path& fifo);

// Polls `done` every 10 ms for up to `timeoutMs`, for work that happens in
// another thread or process; its last answer.
bool eventually(const std::function<bool()>& done, int timeoutMs = 10000);
// The file once it holds something and has rested a moment (waited for as
// above; "" when it never comes): a writer makes it before it writes.
std::string waitForFile(const std::filesystem::path& path);

// Whether the tests run as root. Only root can give a file or a link another
// owner or run a peer under another account; a test that needs that skips
// otherwise, through ZT_SKIP_UNLESS_ROOT.
bool runsAsRoot();

// A symbolic link `at` to `to` (its folders made) that belongs to the account
// nobody: what a user with write access to a watched or target folder plants.
// Needs root (see ZT_SKIP_UNLESS_ROOT); a failure is a test failure.
void plantLinkOfAnotherOwner(const std::filesystem::path& to, const std::filesystem::path& at);
// Puts a link of the account nobody to `to` in the place of `name` (a folder
// or a file that exists) and back, again and again while it lives: what an
// account that may write the folder of `name` can do at any moment of a root
// task's write there. What stood at `name` is in its place again once it is
// gone. Needs root.
class LinkSwapper {
 public:
  LinkSwapper(const std::filesystem::path& name, const std::filesystem::path& to);
  ~LinkSwapper();
  LinkSwapper(const LinkSwapper&) = delete;
  LinkSwapper& operator=(const LinkSwapper&) = delete;

 private:
  std::string name_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The file "secret" ("root only") in `outside`, and in `watched` two such
// links: "stolen" to the file and "dir" to its folder. Returns the two paths
// that reach the file through them, watched/stolen and watched/dir/secret.
std::vector<std::string> plantLinksToASecret(const std::filesystem::path& outside,
                                             const std::filesystem::path& watched);

// Writes an executable shell script that writes its argument count and its
// arguments, one a line, to `out`, renamed into place so that a reader never
// sees half of it.
void writeArgumentsScript(const std::filesystem::path& script, const std::string& out);

// A loopback port that nothing listens on: bound without a listen while the
// object lives, so that a connect is refused and no other process can take
// the port meanwhile.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The immutable flag on a folder (as chattr +i sets it; root only) while the
// object lives: nothing in it can be renamed, removed or added. set() is
// false, with why(), where the file system takes no such flag.
class ImmutableFolder {
 public:
  explicit ImmutableFolder(std::filesystem::path folder);
  ~ImmutableFolder();
  ImmutableFolder(const ImmutableFolder&) = delete;
  ImmutableFolder& operator=(const ImmutableFolder&) = delete;
  bool set() const { return set_; }
  const std::string& why() const { return why_; }

 private:
  std::filesystem::path folder_;
  bool set_ = false;
  std::string why_;
};

// Switches the process to a time zone for one test and back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

// The rows of a history table of notes (ZTANNOT or ZTRUNMSG) that meet
// `where`, as a subquery of the same columns and rowid in which each note is
// whole again: the history cuts a long one into rows that go on with ".....",
// and the length of the temporary folder's path decides where. Use it in
// place of the table: "select MESSAGE from " + wholeNotes("ZTANNOT", "...").
std::string wholeNotes(const std::string& table, const std::string& where = "1");

// The stage tree, the build tree and the source tree (set by ctest).
std::filesystem::path stageDir();
std::filesystem::path buildDir();
std::filesystem::path sourceDir();

// The built plug-in `name` (without ".so"): the staged one, or else the
// tests' fixture plug-in of that name. Tests and benchmarks find every
// plug-in through this; one that is not built fails the test, naming it and
// the folders looked in, and gives "". The test still DEPENDS on the target.
std::string pluginPath(const std::string& name);

}  // namespace zt::test

// Skips the test (from its body or its fixture's SetUp) unless it runs as
// root, giving "needs root " and `why` as the reason.
#define ZT_SKIP_UNLESS_ROOT(why)  \
  if (::zt::test::runsAsRoot()) { \
  } else                          \
    GTEST_SKIP() << "needs root " << (why)
