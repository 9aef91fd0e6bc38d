/*
 * Shared helpers for the tests: scratch folders and files, a loopback port that is held but not
 * listening, an immutable folder, a scoped TZ, paths taken from the ctest environment, and polling
 * waits. It also has fixtures that race symlinks or FIFOs against the code under test. Most setup
 * failures are reported through gtest's ADD_FAILURE and EXPECT macros, so they fail the calling
 * test instead of throwing.
 */
#include "tests/support/TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace zt::test {

namespace {

std::filesystem::path envPath(const char* name) {
  const char* v = std::getenv(name);
  // An empty value is reported like an unset one and comes back as an empty path.
  if (!v || !*v) ADD_FAILURE() << name << " is not set; run the tests through ctest";
  return v ? std::filesystem::path(v) : std::filesystem::path();
}

}  // namespace

TempDir::TempDir() {
  // mkdtemp replaces the XXXXXX in place, so path_ names the folder it created.
  std::string tmpl = (std::filesystem::temp_directory_path() / "zt-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) ADD_FAILURE() << "mkdtemp failed";
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const { return (path_ / name).string(); }

void writeFile(const std::filesystem::path& path, const std::string& content) {
  // Makes any missing parent folders first; an existing file is replaced whole.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Binding to port 0 lets the system choose a free loopback port, and getsockname reads it back.
// Since listen is never called, connections to that port are refused.
ClosedPort::ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ADD_FAILURE() << "no loopback port to hold";
    return;
  }
  port_ = ntohs(a.sin_port);
}

ClosedPort::~ClosedPort() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// Sets or clears FS_IMMUTABLE_FL of `folder`; false with `why` on failure.
bool setImmutable(const std::filesystem::path& folder, bool on, std::string& why) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int flags = 0;
  // Reads the flags and writes them back with only FS_IMMUTABLE_FL changed. The errno of whichever
  // step failed goes into why.
  bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  if (!done) why = folder.string() + ": " + std::strerror(errno);
  if (fd >= 0) ::close(fd);
  return done;
}

}  // namespace

ImmutableFolder::ImmutableFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
  // set_ records success, so the destructor clears the flag only on a folder this object made
  // immutable.
  set_ = setImmutable(folder_, true, why_);
}

ImmutableFolder::~ImmutableFolder() {
  std::string why;
  if (set_) {
    EXPECT_TRUE(setImmutable(folder_, false, why)) << why;
  }
}

// Keeps the previous TZ, if there was one, so the destructor can restore or unset it. tzset makes
// the time functions take up each change.
ScopedTimeZone::ScopedTimeZone(const char* tz) {
  if (const char* old = std::getenv("TZ")) {
    had_ = true;
    old_ = old;
  }
  ::setenv("TZ", tz, 1);
  ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (had_) {
    ::setenv("TZ", old_.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

// Each reads a variable that ctest sets; envPath reports it when it is missing.
std::filesystem::path stageDir() { return envPath("ZT_STAGE_DIR"); }
std::filesystem::path buildDir() { return envPath("ZT_BUILD_DIR"); }
std::filesystem::path sourceDir() { return envPath("ZT_SOURCE_DIR"); }

std::string pluginPath(const std::string& name) {
  // The folders are the build's own (see tests/support/CMakeLists.txt), so
  // that benchmarks, which run outside ctest, find the same files.
  const std::filesystem::path folders[] = {ZT_TEST_STAGED_PLUGINS, ZT_TEST_FIXTURE_PLUGINS};
  // Searches staged plug-ins before fixture plug-ins; the first regular file named name.so wins.
  for (const std::filesystem::path& folder : folders) {
    const std::filesystem::path file = folder / (name + ".so");
    std::error_code ec;
    if (std::filesystem::is_regular_file(file, ec)) return file.string();
  }
  ADD_FAILURE() << "plug-in " << name << " is not built: no " << name << ".so in "
                << folders[0].string() << " or " << folders[1].string()
                << " (does the test DEPEND on it?)";
  return "";
}

bool eventually(const std::function<bool()>& done, int timeoutMs) {
  // The bound is in real time: a check that takes a while (a query run by a
  // tool) does not stretch it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Polls every 10 ms. The final check after the deadline catches a condition that came true
  // during the last sleep; with timeoutMs 0 the loop never runs and done is called once.
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

std::string waitForFile(const std::filesystem::path& path) {
  std::string content;
  // A file counts as complete once it exists, is non-empty and reads the same twice 20 ms apart.
  // After a timeout, its current content is returned anyway.
  eventually([&] {
    if (!std::filesystem::exists(path)) return false;
    content = readFile(path);
    if (content.empty()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return readFile(path) == content;
  });
  return readFile(path);
}

void writeArgumentsScript(const std::filesystem::path& script, const std::string& out) {
  writeFile(script, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + out + ".tmp' && mv '" + out +
                        ".tmp' '" + out + "'\n");
  chmod(script.c_str(), 0755);
}

bool runsAsRoot() { return ::geteuid() == 0; }

void plantLinkOfAnotherOwner(const std::filesystem::path& to, const std::filesystem::path& at) {
  if (at.has_parent_path()) std::filesystem::create_directories(at.parent_path());
  std::filesystem::create_symlink(to, at);
  // lchown gives uid and gid 65534 to the link itself, not to its target.
  EXPECT_EQ(::lchown(at.c_str(), 65534, 65534), 0) << at;
}

LinkSwapper::LinkSwapper(const std::filesystem::path& name, const std::filesystem::path& to)
    : name_(name.string()) {
  const std::string link = name_ + ".swapped-link";
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(name))) << name;
  plantLinkOfAnotherOwner(to, link);
  const std::string target = to.string();
  const auto isLink = [](const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  };
  // Exchanged in one step, so that the name is never missing: a writer that
  // found it missing would make it anew.
  thread_ = std::thread([this, link, target, isLink] {
    while (!stop_) {
      // A file renamed over the name while the link stood there took its
      // place: the link is planted again.
      if (!isLink(name_) && !isLink(link)) {
        ::unlink(link.c_str());
        if (::symlink(target.c_str(), link.c_str()) != 0 || ::lchown(link.c_str(), 65534, 65534)) {
          ADD_FAILURE() << "cannot plant " << link << ": " << std::strerror(errno);
          return;
        }
      }
      // RENAME_EXCHANGE swaps the two names atomically, so on each pass the name alternates
      // between the original entry and the link.
      if (::renameat2(AT_FDCWD, name_.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) != 0) {
        ADD_FAILURE() << "cannot exchange " << name_ << ": " << std::strerror(errno);
        return;
      }
      std::this_thread::yield();
    }
  });
}

LinkSwapper::~LinkSwapper() {
  // After the join, if the link is left under the name, one more exchange brings the original back
  // before the link is deleted.
  stop_ = true;
  thread_.join();
  const std::string link = name_ + ".swapped-link";
  if (std::filesystem::is_symlink(name_)) {
    ::renameat2(AT_FDCWD, name_.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
  }
  ::unlink(link.c_str());
}

bool finishesWithin(std::chrono::seconds limit, const std::function<void()>& operation,
                    const std::filesystem::path& fifo) {
  // Runs the operation on its own thread. Past the limit, the FIFO is opened from the opposite
  // side to free it, and the function waits for the operation to end before returning false.
  auto done = std::async(std::launch::async, operation);
  if (done.wait_for(limit) == std::future_status::ready) {
    done.get();
    return true;
  }
  // A reader held there gets a writer that closes at once (its end of file);
  // a writer gets a reader that takes what it writes until it is done.
  int end = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  // A nonblocking open for writing succeeds only while some process has the FIFO open for reading;
  // otherwise the operation is treated as a writer.
  if (end >= 0) {
    ::close(end);
    done.wait();
    return false;
  }
  end = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  char buffer[4096];
  // Drains 4096 bytes at a time every 10 ms until the operation ends, so its blocked writes can
  // finish.
  while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    if (end >= 0) (void)::read(end, buffer, sizeof buffer);
  }
  if (end >= 0) ::close(end);
  return false;
}

std::vector<std::string> plantLinksToASecret(const std::filesystem::path& outside,
                                             const std::filesystem::path& watched) {
  // Plants two links owned by uid 65534 in the watched folder, one to the secret file and one to
  // its folder; the returned paths reach the secret through each of them.
  writeFile(outside / "secret", "root only");
  plantLinkOfAnotherOwner(outside / "secret", watched / "stolen");
  plantLinkOfAnotherOwner(outside, watched / "dir");
  return {(watched / "stolen").string(), (watched / "dir" / "secret").string()};
}

// Rows are numbered in rowid order. A message that starts with five dots continues the note above
// it, and substr from position 6 drops those dots. The whole note keeps its first row's rowid and
// columns, and the result is a parenthesised subquery.
std::string wholeNotes(const std::string& table, const std::string& where) {
  // ZTRUNMSG rows belong to RUN_ID; any other table is assumed to use EVENTS_ID.
  const std::string owner = table == "ZTRUNMSG" ? "RUN_ID" : "EVENTS_ID";
  // Each continued row is joined to the note before it, in row order; a note
  // is whole at its last row.
  return "(with recursive r(seq, id, owner, dt, lvl, msg, origin) as (select row_number() over "
         "(order by rowid), rowid, " +
         owner + ", DTMESSAGE, LVL, MESSAGE, ORIGIN from " + table + " where " + where +
         "), n(seq, id, owner, dt, lvl, msg, origin) as (select * from r where msg not like "
         "'.....%' union all select r.seq, n.id, n.owner, n.dt, n.lvl, n.msg || substr(r.msg, 6), "
         "n.origin from n join r on r.seq = n.seq + 1 and r.msg like '.....%') select id as rowid, "
         "owner as " +
         owner +
         ", dt as DTMESSAGE, lvl as LVL, msg as MESSAGE, origin as ORIGIN from n where not exists "
         "(select 1 from r where r.seq = n.seq + 1 and r.msg like '.....%'))";
}

}  // namespace zt::test
