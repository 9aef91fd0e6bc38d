#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>

#include "platform/os/files/UniqueFd.h"
#include "platform/os/system/LastError.h"
#include "platform/zip/ZipArchive.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipPeers.h"
#include "tests/support/seams/FaultInjection.h"

namespace zt::zip {
namespace {

namespace fs = std::filesystem;

TEST(ZipArchiveTest, LookupIsExactFirstThenCaseBlind) {
  test::TempDir dir;
  const std::string z = dir.file("x.zip");
  test::craftZip(z, {{"Docs/Read.ME", "upper", "", 0644}, {"docs/read.me", "lower", "", 0644}});
  std::string err;
  auto archive = Archive::open(z, Archive::Mode::kRead, err);
  ASSERT_TRUE(archive) << err;
  EXPECT_EQ(0, archive->locate("Docs/Read.ME"));
  EXPECT_EQ(1, archive->locate("docs/read.me"));
  EXPECT_GE(archive->locate("DOCS/READ.ME"), 0);
  EXPECT_EQ(-1, archive->locate("docs/other"));
  EXPECT_EQ("Docs/Read.ME", archive->entryName(0));
}

TEST(ZipArchiveTest, ExtractionReplacesAFileOnlyWhenTheEntryIsSound) {
  test::TempDir dir;
  const std::string z = dir.file("x.zip");
  test::craftZip(z, {{"good.txt", "new data", "", 0644}, {"bad.txt", "0123456789", "", 0644}});
  // Flip one byte of the second entry's stored data: its checksum fails.
  std::string bytes = test::readFile(z);
  const size_t at = bytes.find("0123456789");
  ASSERT_NE(std::string::npos, at);
  bytes[at + 3] = 'X';
  test::writeFile(z, bytes);

  const std::string target = dir.file("existing.txt");
  test::writeFile(target, "old data");
  fs::create_symlink(dir.file("elsewhere.txt"), dir.file("link.txt"));
  std::string err;
  auto archive = Archive::open(z, Archive::Mode::kRead, err);
  ASSERT_TRUE(archive) << err;
  EXPECT_FALSE(archive->extractToFile(1, target, 0644, err));
  EXPECT_FALSE(err.empty());
  EXPECT_EQ("old data", test::readFile(target));
  ASSERT_TRUE(archive->extractToFile(0, target, 0644, err)) << err;
  EXPECT_EQ("new data", test::readFile(target));
  // A link at the target is replaced, never written through.
  ASSERT_TRUE(archive->extractToFile(0, dir.file("link.txt"), 0644, err)) << err;
  EXPECT_FALSE(fs::exists(dir.file("elsewhere.txt")));
  EXPECT_FALSE(fs::is_symlink(dir.file("link.txt")));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ((std::vector<std::string>{"existing.txt", "link.txt", "x.zip"}), left);
}

// The extracted data must be on the disk before it takes the target's name:
// a file that cannot be synced never replaces the old one.
TEST(ZipArchiveTest, ExtractionThatCannotReachTheDiskLeavesTheOldFile) {
  test::TempDir dir;
  const std::string z = dir.file("x.zip");
  test::craftZip(z, {{"good.txt", "new data", "", 0644}});
  const std::string target = dir.file("existing.txt");
  test::writeFile(target, "old data");
  std::string err;
  auto archive = Archive::open(z, Archive::Mode::kRead, err);
  ASSERT_TRUE(archive) << err;
  // The entry's few bytes are one write; the call after it is the sync.
  os::injectFault(os::FaultSite::Write, os::kErrorDiskFull, 1, 1);
  EXPECT_FALSE(archive->extractToFile(0, target, 0644, err));
  os::clearFaults();
  EXPECT_EQ("old data", test::readFile(target));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ((std::vector<std::string>{"existing.txt", "x.zip"}), left);
}

TEST(ZipArchiveTest, SymbolicLinksOfUnixArchivers) {
  test::TempDir dir;
  const std::string z = dir.file("x.zip");
  test::craftZip(z, {{"file", "f", "", 0644}, {"link", "", "/etc", 0}});
  std::string err;
  auto archive = Archive::open(z, Archive::Mode::kRead, err);
  ASSERT_TRUE(archive) << err;
  EXPECT_FALSE(archive->isSymbolicLink(0));
  EXPECT_TRUE(archive->isSymbolicLink(1));
}

// An entry flagged with strong encryption has a method the library does not
// know: reading it fails cleanly, and a host that meets many such archives
// does not grow.
TEST(ZipArchiveTest, UnknownEncryptionIsRefusedWithoutGrowth) {
  test::TempDir dir;
  const std::string z = dir.file("x.zip");
  test::craftZip(z, {{"a.txt", "data", "", 0644}});
  std::string bytes = test::readFile(z);
  for (const std::string& mark : {std::string("PK\3\4"), std::string("PK\1\2")}) {
    const size_t at = bytes.find(mark);
    ASSERT_NE(std::string::npos, at);
    const size_t flags = at + (mark[2] == '\3' ? 6 : 8);
    bytes[flags] = 0x41;  // encrypted, strong encryption
    bytes[flags + 1] = 0;
  }
  test::writeFile(z, bytes);
  std::string err;
  auto archive = Archive::open(z, Archive::Mode::kRead, err);
  ASSERT_TRUE(archive) << err;
  archive->setReadPassword("secret");
  auto readAll = [&] {
    return archive->readEntry(
        0, [](const char*, size_t) { return true; }, err);
  };
  EXPECT_FALSE(readAll());
  EXPECT_NE(std::string::npos, err.find("not supported")) << err;
  const size_t before = mallinfo2().uordblks;
  for (int i = 0; i < 2000; ++i) readAll();
  EXPECT_LT(mallinfo2().uordblks, before + 64 * 1024);
}

size_t openDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A file whose name is swapped between its add and the write: the write fails
// for that file, naming it, and the existing archive keeps every byte it had,
// so nothing of what the name now leads to gets into it. A file simply gone
// fails as the library says it.
TEST(ZipArchiveTest, AFileSwappedOrGoneAfterItsAddFailsTheWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give links another owner";
  static const struct {
    const char* what;
    const char* added;  // below watched/, read below its own folder
    std::function<void(const fs::path& watched, const fs::path& secret)> swap;
    const char* error;  // the path follows, unless the library says it
  } kCases[] = {
      {"name removed", "a.txt", [](const fs::path& w, const fs::path&) { fs::remove(w / "a.txt"); },
       "Can't open file: No such file or directory"},
      {"name -> link of another owner", "a.txt",
       [](const fs::path& w, const fs::path& secret) {
         fs::remove(w / "a.txt");
         test::plantLinkOfAnotherOwner(secret, w / "a.txt");
       },
       "Symbolic link of another owner: "},
      // Root's own link passes the rule, but leads to another file.
      {"name -> link of root", "a.txt",
       [](const fs::path& w, const fs::path& secret) {
         fs::remove(w / "a.txt");
         fs::create_symlink(secret, w / "a.txt");
       },
       "File replaced since it was added: "},
      {"name renamed over", "a.txt",
       [](const fs::path& w, const fs::path& secret) {
         fs::copy_file(secret, w / "x");
         fs::rename(w / "x", w / "a.txt");
       },
       "File replaced since it was added: "},
      // The folder the file was added below is taken as it is named then.
      {"folder -> link of another owner", "sub/a.txt",
       [](const fs::path& w, const fs::path& secret) {
         fs::remove_all(w / "sub");
         test::plantLinkOfAnotherOwner(secret.parent_path(), w / "sub");
       },
       "File replaced since it was added: "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const fs::path watched = dir.path() / "watched";
    const fs::path secret = dir.path() / "outside" / "a.txt";
    test::writeFile(secret, "root only: the shadow file");
    ::chmod(secret.c_str(), 0600);
    const fs::path added = watched / c.added;
    test::writeFile(added, "ordinary data");
    const std::string z = dir.file("x.zip");
    test::craftZip(z, {{"old.txt", "kept", "", 0644}});
    const std::string before = test::readFile(z);

    std::string err;
    auto archive = Archive::open(z, Archive::Mode::kModify, err);
    ASSERT_TRUE(archive) << err;
    ASSERT_TRUE(archive->addFile("a.txt", added.parent_path(), added, err)) << err;
    c.swap(watched, secret);
    EXPECT_FALSE(archive->close(err));
    const std::string expected = c.error;
    EXPECT_EQ(expected.back() == ' ' ? expected + added.string() : expected, err);
    EXPECT_EQ(before, test::readFile(z));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ((std::vector<std::string>{"outside", "watched", "x.zip"}), left);
  }
}

// What an ordinary writer does to a file between its add and the write, as
// the library's own file source takes it: the archive is the same, byte for
// byte, as one the library makes from the same file by name.
TEST(ZipArchiveTest, AFileChangedInPlaceIsZippedAsTheLibraryReadsIt) {
  static const struct {
    const char* what;
    std::function<void(const fs::path&)> change;
    bool emptyAtAdd = false;
  } kCases[] = {
      {"unchanged", [](const fs::path&) {}},
      {"rewritten, longer", [](const fs::path& f) { test::writeFile(f, std::string(70000, 'L')); }},
      {"rewritten, shorter", [](const fs::path& f) { test::writeFile(f, "short"); }},
      {"rewritten, same size",
       [](const fs::path& f) { test::writeFile(f, std::string(40000, 'S')); }},
      {"emptied", [](const fs::path& f) { fs::resize_file(f, 0); }},
      {"empty when added, written after", [](const fs::path& f) { test::writeFile(f, "late"); },
       true},
      {"mode and time changed",
       [](const fs::path& f) {
         ::chmod(f.c_str(), 0400);
         fs::last_write_time(f, fs::last_write_time(f) - std::chrono::hours(30 * 24));
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const fs::path file = dir.path() / "data.bin";
    std::string content;
    if (!c.emptyAtAdd) {
      for (int i = 0; i < 40000; ++i) content += static_cast<char>('a' + (i * 7) % 26);
    }
    test::writeFile(file, content);
    ::chmod(file.c_str(), 0750);
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));

    const std::string ours = dir.file("ours.zip");
    const std::string theirs = dir.file("theirs.zip");
    std::string err;
    auto archive = Archive::open(ours, Archive::Mode::kCreate, err);
    ASSERT_TRUE(archive) << err;
    ASSERT_TRUE(archive->addFile("d/data.bin", dir.path(), file, err)) << err;
    int code = 0;
    zip_t* za = zip_open(theirs.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(nullptr, za);
    const zip_int64_t index =
        zip_file_add(za, "d/data.bin", zip_source_file(za, file.c_str(), 0, 0), ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0);
    zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6);

    c.change(file);
    ASSERT_TRUE(archive->close(err)) << err;
    ASSERT_EQ(0, zip_close(za)) << zip_strerror(za);
    EXPECT_EQ(test::readFile(theirs), test::readFile(ours));
  }
}

// An archive opened in a folder the caller holds is read, written and
// renamed there, with the rights asked for whatever the umask: a folder
// swapped for a link before the write leads none of it where the link points.
TEST(ZipArchiveTest, AnArchiveIsWrittenInTheFolderHeldSinceItsOpen) {
  for (const Archive::Mode mode : {Archive::Mode::kCreate, Archive::Mode::kModify}) {
    const bool modify = mode == Archive::Mode::kModify;
    SCOPED_TRACE(modify ? "modify" : "create");
    test::TempDir dir;
    const std::string out = dir.file("out");
    const std::string victim = dir.file("victim");
    fs::create_directories(out);
    test::writeFile(victim + "/x.zip", "precious");
    ::chmod((victim + "/x.zip").c_str(), 0600);
    if (modify) test::craftZip(out + "/x.zip", {{"old.txt", "kept", "", 0644}});
    test::writeFile(dir.file("a.txt"), "data");

    const os::UniqueFd folder(::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.valid());
    std::string err;
    const mode_t old = ::umask(077);
    auto archive = Archive::open(out + "/x.zip", mode, err, {folder.get(), 0640});
    ASSERT_TRUE(archive) << err;
    ASSERT_TRUE(archive->addFile("a.txt", dir.path(), dir.file("a.txt"), err)) << err;
    fs::rename(out, dir.file("real"));
    fs::create_directory_symlink(victim, out);
    const bool closed = archive->close(err);
    ::umask(old);
    ASSERT_TRUE(closed) << err;

    EXPECT_EQ(test::readFile(victim + "/x.zip"), "precious");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(victim)) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"x.zip"});
    const std::string written = dir.file("real/x.zip");
    const std::vector<std::string> entries =
        modify ? std::vector<std::string>{"old.txt", "a.txt"} : std::vector<std::string>{"a.txt"};
    EXPECT_EQ(test::zipEntryNames(written), entries);
    struct stat st;
    ASSERT_EQ(::stat(written.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
}

// A folder of many files holds no descriptor per file: none between the adds
// and the write, one at a time while it is written.
TEST(ZipArchiveTest, FilesAreOpenOneAtATime) {
  test::TempDir dir;
  for (int i = 0; i < 300; ++i) test::writeFile(dir.path() / "in" / std::to_string(i), "data");
  std::string err;
  auto archive = Archive::open(dir.file("x.zip"), Archive::Mode::kCreate, err);
  ASSERT_TRUE(archive) << err;
  const size_t baseline = openDescriptors();
  for (int i = 0; i < 300; ++i) {
    const std::string name = std::to_string(i);
    ASSERT_TRUE(archive->addFile(name, dir.file("in"), dir.file("in/" + name), err)) << err;
  }
  EXPECT_EQ(baseline, openDescriptors());
  size_t most = 0;
  archive->setProgress([&most](int) { most = std::max(most, openDescriptors()); });
  ASSERT_TRUE(archive->close(err)) << err;
  EXPECT_GT(most, 0u);
  // The archive's temporary file and the file being read.
  EXPECT_LE(most, baseline + 2);
  EXPECT_EQ(300u, test::zipEntryNames(dir.file("x.zip")).size());
}

}  // namespace
}  // namespace zt::zip
