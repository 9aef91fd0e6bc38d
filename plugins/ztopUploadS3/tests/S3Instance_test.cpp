// The S3 plug-in through its real exports against a real S3-compatible
// server (s3rver) on 127.0.0.1, with a real history database.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/processes/Environment.h"
#include "platform/s3/S3Client.h"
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
    std::map<std::string, std::string> k = {{"awsAccess", "S3RVER"},
                                            {"awsSecret", "S3RVER"},
                                            {"bucket", kBucket},
                                            {"ssl", "0"},
                                            {"awsEndPoint", peer_.endpoint()}};
    for (auto& [key, value] : extra) k[key] = value;
    return h_.load(k, "[Zentorra]\r\ndirectoryToMonitor=" + watch_ + "\r\n");
  }
  std::string dropFile(const std::string& relative, const std::string& content) {
    writeFile(watch_ + "/" + relative, content);
    return watch_ + "/" + relative;
  }
  int event(EventKind kind, const std::string& path) { return h_.event(kind, watch_, path); }

  test::PluginHarness h_{test::pluginPath("ztopUploadS3"), kSection};
  test::S3Peer peer_;
  std::string watch_;
};

TEST_F(S3PluginTest, UploadsUnderTheTemplateKeyWithItsContentType) {
  writeFile(
      h_.installation().inst() / "mimetypes.ini",
      "[known]\r\njpg=image/jpeg\r\ntxt=!NF!\r\n[common]\r\ndefaultMimeType=text/x-default\r\n");
  ASSERT_EQ(load({{"path", "SomeFixedRoot/{relativedir}/{filename}"}}), 0);
  const std::string photo = dropFile("Sub/Photo.JPG", "jpeg bytes");
  EXPECT_EQ(event(kEventFileNew, photo), 0) << h_.eventNotes();
  EXPECT_EQ(peer_.object("SomeFixedRoot/Sub/Photo.JPG"), "jpeg bytes");
  EXPECT_NE(peer_.metadata("SomeFixedRoot/Sub/Photo.JPG").find("image/jpeg"), std::string::npos);
  EXPECT_EQ(
      h_.countNotes(
          2, "The file " + photo +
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

std::string randomContent(size_t size) {
  std::string content(size, '\0');
  std::mt19937_64 random(7);
  for (size_t i = 0; i + 8 <= content.size(); i += 8) {
    const uint64_t v = random();
    std::memcpy(&content[i], &v, 8);
  }
  return content;
}

bool anyHolds(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& l : lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

// Tests run as root; links given to another account stand for what a user
// with write access to the watched folder can plant.
TEST_F(S3PluginTest, NothingIsSentThroughALinkOfAnotherOwner) {
  ZT_SKIP_UNLESS_ROOT("to give links another owner");
  ASSERT_EQ(load(), 0);
  for (const std::string& path :
       test::plantLinksToASecret(h_.installation().file("outside"), watch_)) {
    EXPECT_EQ(event(kEventFileNew, path), -1) << path;
    EXPECT_NE(h_.errorMessage().find("symbolic link of another owner"), std::string::npos)
        << h_.errorMessage();
    EXPECT_EQ(h_.countNotes(-1, "%uploaded to%"), 0) << h_.eventNotes();
  }
}

TEST_F(S3PluginTest, LargeFilesGoUpInParts) {
  // Above the size the environment gives, as files above 5 GiB do.
  os::setEnvironmentVariable("ZT_S3_MULTIPART_ABOVE", std::to_string(16 * 1024 * 1024));
  ASSERT_EQ(load({{"path", "big/{filename}"}}), 0);
  const std::string content = randomContent(100 * 1024 * 1024 + 12345);
  const std::string path = dropFile("large.bin", content);
  EXPECT_EQ(event(kEventFileNew, path), 0) << h_.eventNotes();
  os::removeEnvironmentVariable("ZT_S3_MULTIPART_ABOVE");
  EXPECT_TRUE(peer_.object("big/large.bin") == content) << "the object differs";
  EXPECT_GE(h_.countNotes(3, "100%"), 1);
  const auto answers = peer_.answersUntil("big/large.bin?uploadId=");
  EXPECT_TRUE(anyHolds(answers, "big/large.bin?partNumber=7&")) << answers.back();
  // Uploads of the key left unfinished are looked for first; this server
  // lists none, and the upload goes on.
  EXPECT_TRUE(anyHolds(answers, "?prefix=big%2Flarge.bin&uploads=")) << answers.front();
}

TEST_F(S3PluginTest, FilesUpTo5GiBGoUpInOnePut) {
  ASSERT_EQ(load({{"path", "big/{filename}"}}), 0);
  const std::string content = randomContent(40 * 1024 * 1024 + 3);
  const std::string path = dropFile("one.bin", content);
  EXPECT_EQ(event(kEventFileNew, path), 0) << h_.eventNotes();
  EXPECT_TRUE(peer_.object("big/one.bin") == content) << "the object differs";
  const auto answers = peer_.answersUntil("big/one.bin 200");
  EXPECT_FALSE(anyHolds(answers, "?partNumber=")) << answers.back();
  EXPECT_FALSE(anyHolds(answers, "?uploads")) << answers.back();
  // Every percentage once, over the whole file.
  EXPECT_EQ(h_.countNotes(3, "50%"), 1) << h_.eventNotes(3);
  EXPECT_EQ(h_.countNotes(3, "100%"), 1) << h_.eventNotes(3);
}

// A "\" in a file name becomes a separator of the key, so a name can make up
// ".." levels, which the URL resolves: the object would land outside the
// template's folder, or in another bucket. An empty key names the bucket.
TEST_F(S3PluginTest, AKeyThatLeadsOutOfTheTemplatesFolderIsRefused) {
  static const struct {
    const char* path;
    const char* name;
  } kCases[] = {
      {"SomeFixedRoot/{lower{{relativedir}/{filename}}}", "..\\x.txt"},
      {"SomeFixedRoot/{filename}", "..\\..\\other\\x.txt"},
      {"{filename}", "..\\x.txt"},
      {"{relativedir}", "x.txt"},
  };
  for (const auto& c : kCases) {
    ASSERT_EQ(load({{"path", c.path}}), 0);
    const std::string path = dropFile(c.name, "mine");
    EXPECT_EQ(event(kEventFileNew, path), -1) << c.path << " " << c.name << "\n" << h_.eventNotes();
    EXPECT_NE(h_.errorMessage().find("lies outside the folder"), std::string::npos)
        << h_.errorMessage();
    fs::remove(path);
  }
  // Nothing reached the server before the next upload: no object was
  // stored, no bucket made.
  ASSERT_EQ(load({{"path", "SomeFixedRoot/{filename}"}}), 0);
  EXPECT_EQ(event(kEventFileNew, dropFile("marker.txt", "m")), 0) << h_.eventNotes();
  const auto answers = peer_.answersUntil("SomeFixedRoot/marker.txt");
  for (const char* done : {"x.txt", "new bucket", "creating bucket"})
    EXPECT_FALSE(anyHolds(answers, done)) << done << "\n" << answers.front();
}

// Each kind of request the plug-in makes, checked by an independent signer
// (botocore's): signed right with the account's secret, refused with another.
TEST_F(S3PluginTest, RequestsAreSignedWithTheSecret) {
  constexpr char kAccess[] = "AKIDEXAMPLE";
  constexpr char kSecret[] = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
  test::SigningS3Peer signing(kAccess, kSecret);
  ASSERT_TRUE(signing.ready());
  // Parts are 16 MiB: a file above that goes up in two.
  os::setEnvironmentVariable("ZT_S3_MULTIPART_ABOVE", std::to_string(1024 * 1024));
  const std::string large = randomContent(20 * 1024 * 1024 + 7);
  static const struct {
    const char* secret;
    const char* name;
    bool large;
    int result;
  } kCases[] = {
      {kSecret, "a b+c%~\xc3\xa4=&.txt", false, 0},
      {kSecret, "large.bin", true, 0},
      {"wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEZ", "wrong.txt", false, 6},
      {"", "empty.txt", false, 6},
      {"wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEZ", "wrong.bin", true, 6},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(load({{"awsAccess", kAccess},
                    {"awsSecret", c.secret},
                    {"awsEndPoint", signing.endpoint()},
                    {"path", "in/{filename}"}}),
              0);
    const std::string content = c.large ? large : std::string("small ") + c.name;
    EXPECT_EQ(event(kEventFileNew, dropFile(c.name, content)), c.result) << h_.eventNotes();
    if (c.result == 0) {
      EXPECT_TRUE(signing.object(std::string("in/") + c.name) == content) << "the object differs";
    } else {
      EXPECT_NE(h_.errorMessage().find("SignatureDoesNotMatch"), std::string::npos)
          << h_.errorMessage();
      EXPECT_FALSE(signing.holds(std::string("in/") + c.name));
    }
  }
  os::removeEnvironmentVariable("ZT_S3_MULTIPART_ABOVE");
  // The right secret's requests all passed; the parts went one by one.
  int parts = 0;
  for (const std::string& r : signing.requests()) {
    if (r.find("partNumber=") != std::string::npos) ++parts;
    if (r.find("wrong.") == std::string::npos && r.find("empty.") == std::string::npos) {
      EXPECT_EQ(r.substr(r.size() - 4), " 200") << r;
    }
  }
  EXPECT_EQ(parts, 2);

  // The bucket list of the settings dialog.
  for (const char* secret : {kSecret, "not the secret"}) {
    s3::S3Settings settings;
    settings.accessKey = kAccess;
    settings.secretKey = secret;
    settings.endpoint = signing.endpoint();
    settings.ssl = false;
    s3::S3Client client(settings);
    std::vector<std::string> names;
    const bool listed = client.listBuckets(names);
    EXPECT_EQ(listed, secret == kSecret) << client.lastError();
    if (listed) {
      EXPECT_EQ(names, std::vector<std::string>{"uploads"});
    } else {
      EXPECT_NE(client.lastError().find("SignatureDoesNotMatch"), std::string::npos);
    }
  }
}

// The URL drops a "." level, so such a key would be stored under another
// name, over the object of another file.
TEST_F(S3PluginTest, AKeyWithADotLevelIsRefused) {
  ASSERT_EQ(load({{"path", "SomeFixedRoot/{filename}"}}), 0);
  ASSERT_EQ(event(kEventFileNew, dropFile("x.txt", "theirs")), 0) << h_.eventNotes();
  static const struct {
    const char* path;
    const char* name;
  } kCases[] = {
      {"SomeFixedRoot/{filename}", ".\\x.txt"},
      {"SomeFixedRoot/{filename}", "sub\\.\\x.txt"},
      {"{filename}", ".\\SomeFixedRoot\\x.txt"},
      {"SomeFixedRoot/./{filename}", "x.txt"},
  };
  for (const auto& c : kCases) {
    ASSERT_EQ(load({{"path", c.path}}), 0);
    const std::string path = dropFile(c.name, "mine");
    EXPECT_EQ(event(kEventFileNew, path), -1) << c.path << " " << c.name << "\n" << h_.eventNotes();
    EXPECT_NE(h_.errorMessage().find("level, which the URL drops"), std::string::npos)
        << h_.errorMessage();
    if (path != watch_ + "/x.txt") fs::remove(path);
  }
  EXPECT_EQ(peer_.object("SomeFixedRoot/x.txt"), "theirs");
}

TEST_F(S3PluginTest, FailuresAskForALaterRetry) {
  static const struct {
    const char* key;
    const char* value;
    size_t bytes;  // 0: no file
    const char* error;
  } kCases[] = {
      {"awsAccess", "NOT-A-KEY", 1, "InvalidAccessKeyId"},
      {"bucket", "no-such-bucket", 1, "NoSuchBucket"},
      {"bucket", kBucket, 0, "Cannot open"},
      // Refused while the body is still being sent: the server's answer counts.
      {"awsAccess", "NOT-A-KEY", 40 * 1024 * 1024, "InvalidAccessKeyId"},
  };
  for (const auto& c : kCases) {
    ASSERT_EQ(load({{c.key, c.value}}), 0);
    const std::string path = watch_ + "/f.txt";
    fs::remove(path);
    if (c.bytes > 0) writeFile(path, std::string(c.bytes, 'x'));
    EXPECT_EQ(event(kEventFileNew, path), 6) << c.error;
    EXPECT_NE(h_.errorMessage().find(c.error), std::string::npos) << h_.errorMessage();
    EXPECT_EQ(h_.countNotes(2, "The file %"), 0) << c.error;
  }
  // Under the multi-plug-in runner too.
  h_.exports().calledByMulti(h_.instance());
  EXPECT_EQ(event(kEventFileNew, watch_ + "/f.txt"), 6);
}

// An endpoint on 127.0.0.1 that takes the first MiB of a request and then
// resets the connection, as a server that fails mid-upload does.
class DroppingServer {
 public:
  DroppingServer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      const int c = accept(listener_, nullptr, nullptr);
      if (c < 0) return;
      char buffer[65536];
      size_t got = 0;
      while (got < 1024 * 1024) {
        const ssize_t n = read(c, buffer, sizeof(buffer));
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      const linger reset{1, 0};
      setsockopt(c, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
      close(c);
    });
  }
  ~DroppingServer() {
    shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(S3PluginTest, AConnectionLostMidUploadAsksForALaterRetry) {
  DroppingServer server;
  ASSERT_EQ(load({{"awsEndPoint", server.endpoint()}}), 0);
  const std::string path = dropFile("lost.bin", randomContent(8 * 1024 * 1024));
  EXPECT_EQ(event(kEventFileNew, path), 6);
  const std::string error = h_.errorMessage();
  EXPECT_NE(error.find("Upload of SomeFixedRoot/lost.bin failed: "), std::string::npos) << error;
  EXPECT_EQ(h_.countNotes(2, error), 1) << h_.eventNotes();
  EXPECT_EQ(h_.countNotes(2, "The file %"), 0) << h_.eventNotes();
}

TEST(S3PartSize, StaysWithinTenThousandParts) {
  constexpr int64_t MiB = 1024 * 1024;
  static const struct {
    int64_t size;
    int64_t part;
  } kCases[] = {
      {(int64_t{5} << 30) + 1, 16 * MiB},
      {10000 * 16 * MiB, 16 * MiB},
      {10000 * 16 * MiB + 1, 17 * MiB},
      {int64_t{5} << 40, 525 * MiB},
  };
  for (const auto& c : kCases) {
    const int64_t part = s3::S3Client::partSizeFor(c.size);
    EXPECT_EQ(part, c.part) << c.size;
    EXPECT_LE((c.size + part - 1) / part, 10000) << c.size;
  }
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

// The unfinished uploads of a key, in a listing as S3 gives it for the key as
// prefix: uploads of longer keys with that prefix are left alone, and so is
// one started lately, which another process may still be sending.
TEST(S3UnfinishedUploads, OnlyThoseOfTheKeyLeftBehindLongAgo) {
  const auto upload = [](const char* key, const char* id, const char* started) {
    return std::string("<Upload><Key>") + key + "</Key><UploadId>" + id +
           "</UploadId><Initiator><ID>x</ID><DisplayName>u</DisplayName></Initiator>"
           "<StorageClass>STANDARD</StorageClass><Initiated>" +
           started + "</Initiated></Upload>";
  };
  const std::string listing =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<ListMultipartUploadsResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
      "<Bucket>uploads</Bucket><KeyMarker></KeyMarker><Prefix>big/a.bin</Prefix>"
      "<IsTruncated>false</IsTruncated>" +
      upload("big/a.bin", "id-1", "2026-01-01T00:00:00.000Z") +
      upload("big/a.bin.old", "id-2", "2026-01-01T00:00:00.000Z") +
      upload("big/a.bin", "id-3", "2026-01-02T10:30:00Z") +
      upload("big/a.bin", "running", "2026-01-03T00:00:00.000Z") +
      upload("big/a.bin", "unknown-start", "yesterday") + "</ListMultipartUploadsResult>";
  const std::time_t jan3 = 1767398400;  // 2026-01-03T00:00:00Z
  EXPECT_EQ(s3::unfinishedUploadIds(listing, "big/a.bin", jan3),
            (std::vector<std::string>{"id-1", "id-3"}));
  EXPECT_EQ(s3::unfinishedUploadIds(listing, "big/a.bin", jan3 + 1),
            (std::vector<std::string>{"id-1", "id-3", "running"}));
  EXPECT_EQ(s3::unfinishedUploadIds(listing, "big/b.bin", jan3), std::vector<std::string>{});
  EXPECT_EQ(
      s3::unfinishedUploadIds("<Error><Code>NotImplemented</Code></Error>", "big/a.bin", jan3),
      std::vector<std::string>{});
  EXPECT_EQ(s3::unfinishedUploadIds("not xml", "big/a.bin", jan3), std::vector<std::string>{});
}

}  // namespace
}  // namespace zt
