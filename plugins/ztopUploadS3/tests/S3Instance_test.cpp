// The S3 plug-in through its real exports against a real S3-compatible
// server (s3rver) on 127.0.0.1, with a real history database.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <cstring>
#include <string>

#include "plugins/ztopUploadS3/S3Instance.h"
#include "plugins/ztopUploadS3/tests/S3Peer.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/TestSupport.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

constexpr char kSection[] = "ztopUploadS3";
constexpr char kBucket[] = "uploads";

class S3PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h_.ready());
    ASSERT_TRUE(peer_.ready());
    watch_ = h_.installation().file("watch");
    fs::create_directories(watch_);
  }
  int load(std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> k = {{"awsAccess", "S3RVER"}, {"awsSecret", "S3RVER"},
                                            {"bucket", kBucket}, {"ssl", "0"},
                                            {"awsEndPoint", peer_.endpoint()}};
    for (auto& [key, value] : extra) k[key] = value;
    return h_.load(k, "[Zentorra]\r\ndirectoryToMonitor=" + watch_ + "\r\n");
  }
  std::string dropFile(const std::string& relative, const std::string& content) {
    writeFile(watch_ + "/" + relative, content);
    return watch_ + "/" + relative;
  }
  int event(EventKind kind, const std::string& path) { return h_.event(kind, watch_, path); }

  test::PluginHarness h_{std::getenv("ZT_S3_PLUGIN"), kSection};
  test::S3Peer peer_;
  std::string watch_;
};

TEST_F(S3PluginTest, UploadsUnderTheTemplateKeyWithItsContentType) {
  writeFile(h_.installation().inst() / "mimetypes.ini",
            "[known]\r\njpg=image/jpeg\r\ntxt=!NF!\r\n[common]\r\ndefaultMimeType=text/x-default\r\n");
  ASSERT_EQ(load({{"path", "SomeFixedRoot/{relativedir}/{filename}"}}), 0);
  const std::string photo = dropFile("Sub/Photo.JPG", "jpeg bytes");
  EXPECT_EQ(event(kEventFileNew, photo), 0) << h_.eventNotes();
  EXPECT_EQ(peer_.object("SomeFixedRoot/Sub/Photo.JPG"), "jpeg bytes");
  EXPECT_NE(peer_.metadata("SomeFixedRoot/Sub/Photo.JPG").find("image/jpeg"), std::string::npos);
  EXPECT_EQ(h_.countNotes(2, "The file " + photo +
                                 " is uploaded to uploads:/SomeFixedRoot/Sub/Photo.JPG (10 bytes in 0 seconds)"),
            1)
      << h_.eventNotes();
  EXPECT_EQ(h_.countNotes(3, "Endpoint: " + peer_.endpoint()), 1) << h_.eventNotes();

  // A changed file is put again; "!NF!" counts as no entry.
  const std::string text = dropFile("notes.txt", "v1");
  EXPECT_EQ(event(kEventFileNew, text), 0) << h_.eventNotes();
  writeFile(text, "version two");
  EXPECT_EQ(event(kEventFileChange, text), 0) << h_.eventNotes();
  EXPECT_EQ(peer_.object("SomeFixedRoot/notes.txt"), "version two");
  EXPECT_NE(peer_.metadata("SomeFixedRoot/notes.txt").find("text/x-default"), std::string::npos);

  // A template with odd separators and characters that URLs escape.
  ASSERT_EQ(load({{"path", "/\\in//{filename}"}}), 0);
  const std::string odd = dropFile("a b+c%.bin", "odd");
  EXPECT_EQ(event(kEventFileNew, odd), 0) << h_.eventNotes();
  EXPECT_EQ(peer_.object("in/a b+c%.bin"), "odd");
}

TEST_F(S3PluginTest, LargeFilesGoUpInParts) {
  ASSERT_EQ(load({{"path", "big/{filename}"}}), 0);
  std::string content(100 * 1024 * 1024 + 12345, '\0');
  std::mt19937_64 random(7);
  for (size_t i = 0; i + 8 <= content.size(); i += 8) {
    const uint64_t v = random();
    std::memcpy(&content[i], &v, 8);
  }
  const std::string path = dropFile("large.bin", content);
  EXPECT_EQ(event(kEventFileNew, path), 0) << h_.eventNotes();
  EXPECT_TRUE(peer_.object("big/large.bin") == content) << "the object differs";
  EXPECT_GE(h_.countNotes(3, "100%"), 1);
}

TEST_F(S3PluginTest, FailuresAskForALaterRetry) {
  static const struct {
    const char* key;
    const char* value;
    bool dropFile;
    const char* error;
  } kCases[] = {
      {"awsAccess", "NOT-A-KEY", true, "InvalidAccessKeyId"},
      {"bucket", "no-such-bucket", true, "NoSuchBucket"},
      {"bucket", kBucket, false, "Cannot open"},
  };
  for (const auto& c : kCases) {
    ASSERT_EQ(load({{c.key, c.value}}), 0);
    const std::string path = watch_ + "/f.txt";
    fs::remove(path);
    if (c.dropFile) writeFile(path, "x");
    EXPECT_EQ(event(kEventFileNew, path), 6) << c.error;
    EXPECT_NE(h_.errorMessage().find(c.error), std::string::npos) << h_.errorMessage();
    EXPECT_EQ(h_.countNotes(2, "The file %"), 0) << c.error;
  }
  // Under the multi-plug-in runner too.
  h_.x().calledByMulti(h_.instance());
  EXPECT_EQ(event(kEventFileNew, watch_ + "/f.txt"), 6);
}

TEST(S3ObjectKey, Table) {
  static const struct {
    const char* expanded;
    const char* key;
  } kCases[] = {
      {"SomeFixedRoot/Sub/Photo.JPG", "SomeFixedRoot/Sub/Photo.JPG"},
      {"/lead/x", "lead/x"},
      {"\\\\back\\slash", "back/slash"},
      {"a///b", "a//b"},
      {"//", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(s3ObjectKey(c.expanded), c.key) << c.expanded;
}

}  // namespace
}  // namespace zt
