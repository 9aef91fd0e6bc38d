// The thumbnail plug-in: its steps as tables, and its events through the
// real exports on a temporary installation with a history, on pictures made
// by ImageMagick and exiftool, results read back with identify.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>

#include "platform/la/Localisation.h"
#include "plugins/ztopAutoThumb/ThumbImage.h"
#include "plugins/ztopAutoThumb/ThumbInstance.h"
#include "tests/support/PipedChild.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/TestSupport.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using test::runTool;

// /w is the watched folder and /t the target; the picture's path below /w is kept only while
// subdirectories is on.
TEST(ThumbSteps, ThumbnailPathFollowsFolderFormatPrefixAndSuffix) {
  // TIFF is never written: a chosen TIFF and an original TIFF both become JPG, as does JPEG; an
  // original PNG or GIF keeps its format, and GIF even keeps its upper-case extension.
  static const struct {
    bool subdirectories;
    const char* outFormat;
    const char* prefix;
    const char* suffix;
    const char* picture;
    const char* path;
    const char* format;
  } kCases[] = {
      {true, "JPG", "", "", "/w/a/b/photo.png", "/t/a/b/photo.jpg", "JPG"},
      {false, "JPG", "", "", "/w/a/b/photo.png", "/t/photo.jpg", "JPG"},
      {true, "GIF", "", "", "/w/x.jpeg", "/t/x.gif", "GIF"},
      {true, "PNG", "", "", "/w/x.tif", "/t/x.png", "PNG"},
      {true, "BMP", "", "", "/w/x.GIF", "/t/x.bmp", "BMP"},
      {true, "TIFF", "", "", "/w/x.png", "/t/x.jpg", "JPG"},
      {true, "original", "", "", "/w/photo.jpeg", "/t/photo.jpg", "JPG"},
      {true, "original", "", "", "/w/photo.png", "/t/photo.png", "PNG"},
      {true, "original", "", "", "/w/photo.tif", "/t/photo.jpg", "JPG"},
      {true, "original", "", "", "/w/photo.GIF", "/t/photo.GIF", "GIF"},
      {true, "JPG", "tn_", "_t", "/w/a.jpg", "/t/tn_a_t.jpg", "JPG"},
      {true, "JPG", "tn_", "", "/w/s/a.jpg", "/t/s/tn_a.jpg", "JPG"},
      {true, "PNG", "", "_t", "/w/noext", "/t/noext_t.png", "PNG"},
      // A path outside the watched folder keeps its name only.
      {true, "JPG", "", "", "/elsewhere/a.jpg", "/t/a.jpg", "JPG"},
  };
  for (const auto& c : kCases) {
    ThumbSettings s;
    s.targetDir = "/t";
    s.subdirectories = c.subdirectories;
    s.outFormat = c.outFormat;
    s.thumbPrefix = c.prefix;
    s.thumbSuffix = c.suffix;
    std::string format;
    EXPECT_EQ(thumbnailPath(s, "/w", c.picture, format), c.path) << c.picture << " " << c.outFormat;
    EXPECT_EQ(format, c.format) << c.picture << " " << c.outFormat;
  }
  // Trailing slashes on the target and watched folders add no empty path part, so s/a.png lands in
  // /t/s.
  ThumbSettings s;
  s.targetDir = "/t/";
  std::string format;
  EXPECT_EQ(thumbnailPath(s, "/w/", "/w/s/a.png", format), "/t/s/a.jpg");
}

TEST(ThumbSteps, BoundingBoxShrinksOrGrowsToTouchIt) {
  // The picture is scaled up or down by the smaller ratio of box to side: 1000x500 uses 0.2,
  // giving 200x100; 4000x3000 uses 0.05, giving 200x150; 10000x10 would be 0.2 pixels high and
  // keeps 1.
  static const struct {
    int bw, bh, w, h;
    bool ok;
    int ow, oh;
  } kCases[] = {
      {200, 200, 1000, 500, true, 200, 100},
      {200, 200, 100, 50, true, 200, 100},
      {200, 200, 50, 100, true, 100, 200},
      {200, 200, 200, 200, true, 200, 200},
      {200, 100, 200, 100, true, 200, 100},
      {200, 200, 4000, 3000, true, 200, 150},
      // Extreme sides keep a pixel.
      {200, 200, 10000, 10, true, 200, 1},
      {200, 200, 10, 10000, true, 1, 200},
      // A box side below 1 fails at once.
      {0, 200, 1000, 500, false, 0, 0},
      {200, 0, 1000, 500, false, 0, 0},
      {-5, -5, 1000, 500, false, 0, 0},
  };
  for (const auto& c : kCases) {
    int w = 0;
    int h = 0;
    EXPECT_EQ(fitToBoundingBox(c.bw, c.bh, c.w, c.h, w, h), c.ok) << c.w << "x" << c.h;
    if (!c.ok) continue;
    EXPECT_EQ(w, c.ow) << c.w << "x" << c.h << " in " << c.bw << "x" << c.bh;
    EXPECT_EQ(h, c.oh) << c.w << "x" << c.h << " in " << c.bw << "x" << c.bh;
  }
}

TEST(ThumbSteps, ExifOrientationFromTheFirstPartThatHasIt) {
  // Values 2, 4, 5 and 7 add a mirror to the turn, while 9 is found but turns nothing. A part
  // counts only when it starts with a bracketed section line; the key matches in any case, with
  // spaces and CR line ends allowed.
  static const struct {
    std::vector<std::string> parts;
    bool found;
    int degrees;
    bool mirror;
  } kCases[] = {
      {{"[IFD0]\nOrientation,1\n"}, true, 0, false},
      {{"[IFD0]\nOrientation,2\n"}, true, 0, true},
      {{"[IFD0]\nOrientation,3\n"}, true, 180, false},
      {{"[IFD0]\nOrientation,4\n"}, true, 180, true},
      {{"[IFD0]\nOrientation,5\n"}, true, 90, true},
      {{"[IFD0]\nOrientation,6\n"}, true, 90, false},
      {{"[IFD0]\nOrientation,7\n"}, true, -90, true},
      {{"[IFD0]\nOrientation,8\n"}, true, -90, false},
      {{"[IFD0]\nORIENTATION, 6 \r\nMake,x"}, true, 90, false},
      {{"[IFD0]\r\rorientation,8"}, true, -90, false},
      {{"[IFD0]\nOrientation,9\n"}, true, 0, false},
      {{"[IFD0]\nMake,x\n"}, false, 0, false},
      {{"Orientation,6\n"}, false, 0, false},
      {{"[IFD0]\nMake,x\n", "[EXIF]\nOrientation,3\n", "[IFD1]\nOrientation,6\n"},
       true,
       180,
       false},
      {{}, false, 0, false},
  };
  for (const auto& c : kCases) {
    // With several parts the first that has the key wins, so the EXIF 3 is used and not the IFD1
    // 6.
    const Orientation o = exifOrientation(c.parts);
    const std::string what = c.parts.empty() ? "none" : c.parts[0];
    EXPECT_EQ(o.found, c.found) << what;
    EXPECT_EQ(o.degrees, c.degrees) << what;
    EXPECT_EQ(o.mirror, c.mirror) << what;
  }
}

TEST(ThumbSteps, WatermarkSizeAndThrottleMapping) {
  EXPECT_EQ(watermarkSize(20, 150, 100), 14);
  EXPECT_EQ(watermarkSize(4, 150, 100), 50);
  EXPECT_LT(watermarkSize(400, 150, 100), 1);
  // Stored 0 and 1 map to 10 and 100, and any other value passes through, matching what the dialog
  // reads.
  EXPECT_EQ(cpuShare(0), 10);
  EXPECT_EQ(cpuShare(1), 100);
  EXPECT_EQ(cpuShare(50), 50);
  static const struct {
    int share;
    int pausesIn100;
  } kCases[] = {{10, 10}, {50, 2}, {100, 0}, {cpuShare(1), 0}, {cpuShare(0), 10}};
  for (const auto& c : kCases) {
    int pauses = 0;
    // The callback counts pauses: share 10 pauses 10 times in 100 ticks, share 50 twice and share
    // 100 never, and only 100 reports that it does not throttle.
    CpuThrottle throttle(c.share, [&] { ++pauses; });
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(throttle.tick());
    EXPECT_EQ(pauses, c.pausesIn100) << c.share;
    EXPECT_EQ(throttle.throttles(), c.share != 100) << c.share;
  }
}

class ThumbEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The harness must have built its temporary installation; the watched folder gets a sub
    // folder, and the target exists before any event.
    ASSERT_TRUE(h_.ready());
    watch_ = h_.installation().file("watch");
    target_ = h_.installation().file("thumbs");
    fs::create_directories(watch_ + "/sub");
    fs::create_directories(target_);
  }
  int load(std::map<std::string, std::string> keys) {
    // emplace leaves a targetdir given by the test in place, so only tests that name none get
    // target_; the host section names watch_ as the watched folder.
    keys.emplace("targetdir", target_);
    return h_.load(keys, "[Zentorra]\r\ndirectoryToMonitor=" + watch_ + "\r\n");
  }
  std::string make(const std::string& path, std::vector<std::string> args) {
    args.insert(args.begin(), "convert");
    args.push_back(path);
    const test::ToolResult r = runTool(args);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return path;
  }
  std::string identify(const std::string& format, const std::string& path) {
    const test::ToolResult r = runTool({"identify", "-format", format, path});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.output;
  }
  // Sends a new-file event for a path under watch_ and returns what the plug-in's export returned.
  int fileNew(const std::string& path) { return h_.event(kEventFileNew, watch_, path); }

  test::PluginHarness h_{test::pluginPath("ztopAutoThumb"), "ztopAutoThumb"};
  std::string watch_;
  std::string target_;
};

// The colour class of a pixel of an 8-bit RGB dump: r, g, b or '?'.
char colourAt(const std::string& rgb, int width, int x, int y) {
  // Pixels are 3 bytes each in row order; a class needs one channel above 160 and both others
  // below 100.
  const auto* p = reinterpret_cast<const uint8_t*>(rgb.data()) + 3 * (y * width + x);
  if (p[0] > 160 && p[1] < 100 && p[2] < 100) return 'r';
  if (p[1] > 160 && p[0] < 100 && p[2] < 100) return 'g';
  if (p[2] > 160 && p[0] < 100 && p[1] < 100) return 'b';
  return '?';
}

std::string rgbDump(const std::string& path, const std::vector<std::string>& extra = {}) {
  // Extra options go between input and output, so they act on the loaded picture; -depth 8 with
  // rgb:- writes raw 8-bit RGB to standard output.
  std::vector<std::string> args = {"convert", path};
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), {"-depth", "8", "rgb:-"});
  std::string out;
  EXPECT_EQ(test::runCapturingOutput(args, out, false), 0);
  return out;
}

TEST_F(ThumbEventsTest, EveryExifOrientationComesOutUpright) {
  // With the box off the thumbnail keeps the source size, so corners can be compared by position.
  ASSERT_EQ(load({{"boundingbox", "0"}, {"outformat", "PNG"}}), 0);
  for (int o = 1; o <= 8; ++o) {
    // Red and green corners at the top of a blue picture.
    const std::string name = "o" + std::to_string(o);
    const std::string src =
        make(watch_ + "/" + name + ".jpg",
             {"-size", "60x40", "xc:blue", "-fill", "red", "-draw", "rectangle 0,0 14,9", "-fill",
              "lime", "-draw", "rectangle 45,0 59,9", "-quality", "95"});
    // -n makes exiftool take the number as the raw tag value.
    const test::ToolResult r = runTool(
        {"exiftool", "-q", "-overwrite_original", "-n", "-Orientation=" + std::to_string(o), src});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_EQ(fileNew(src), 0);
    const std::string thumb = target_ + "/" + name + ".png";
    ASSERT_TRUE(fs::exists(thumb)) << o << "\n" << h_.eventNotes();
    // ImageMagick's own turn of the same picture is the oracle.
    const std::string want = rgbDump(src, {"-auto-orient"});
    const std::string got = rgbDump(thumb);
    // Orientations 5 to 8 swap the sides, giving 40x60.
    const int w = o >= 5 ? 40 : 60;
    const int h = o >= 5 ? 60 : 40;
    EXPECT_EQ(identify("%w %h", thumb), std::to_string(w) + " " + std::to_string(h)) << o;
    // Each point lies 2 pixels in from a corner, and its class must match ImageMagick's at the
    // same point.
    for (const auto& [x, y] : {std::pair{2, 2}, {w - 3, 2}, {2, h - 3}, {w - 3, h - 3}}) {
      EXPECT_EQ(colourAt(got, w, x, y), colourAt(want, w, x, y)) << o << " at " << x << "," << y;
    }
    // One level-2 note about the found tag for each orientation, 1 included.
    EXPECT_EQ(h_.countNotes(2, "Orientation tag inside picture found%"), 1) << o;
  }
}

TEST_F(ThumbEventsTest, ThumbnailIsMadeInMirroredFoldersWithItsNotes) {
  // A 100x100 box on a 400x300 picture: the ratio 0.25 gives 100x75, the size that both identify
  // and the level-3 note expect.
  ASSERT_EQ(
      load(
          {{"thumbprefix", "tn_"}, {"thumbsuffix", "_t"}, {"bbwidth", "100"}, {"bbheight", "100"}}),
      0);
  // sub/deep exists only below watch_, so the event has to make it below the target.
  fs::create_directories(watch_ + "/sub/deep");
  const std::string src =
      make(watch_ + "/sub/deep/a.png", {"-seed", "8", "-size", "400x300", "plasma:"});
  ASSERT_EQ(fileNew(src), 0);
  const std::string thumb = target_ + "/sub/deep/tn_a_t.jpg";
  EXPECT_EQ(identify("%m %w %h", thumb), "JPEG 100 75");
  EXPECT_EQ(h_.countNotes(2, "Created " + thumb), 1) << h_.eventNotes();
  EXPECT_EQ(h_.countNotes(2, "No EXIF tags present inside picture"), 1) << h_.eventNotes();
  EXPECT_EQ(h_.countNotes(3, "BB w,h=100,100. cr w,h=100,75"), 1) << h_.eventNotes();
  EXPECT_EQ(h_.errorMessage(), "");

  // A renamed picture gets the thumbnail of its new name.
  const std::string renamed = watch_ + "/b.png";
  fs::rename(src, renamed);
  // A rename event carries the new path first and then the old one; b.png sits at the top of the
  // watched folder, and so does its thumbnail.
  ASSERT_EQ(h_.event(kEventFileRename, watch_, renamed, src), 0);
  EXPECT_TRUE(fs::exists(target_ + "/tn_b_t.jpg")) << h_.eventNotes();
}

TEST_F(ThumbEventsTest, TheTasksFileSecurityReachesTheThumbnailAndItsNewFolders) {
  std::map<std::string, std::string> keys = {{"targetdir", target_}};
  // fileSecurityOption=0 in the host's security section is what opens the new file and the new
  // folder to everyone.
  ASSERT_EQ(h_.load(keys, "[Zentorra]\r\ndirectoryToMonitor=" + watch_ +
                              "\r\n[ZentorraSecurity]\r\nfileSecurityOption=0\r\n"),
            0);
  fs::create_directories(watch_ + "/new");
  const std::string src = make(watch_ + "/new/a.png", {"-size", "40x30", "xc:red"});
  ASSERT_EQ(fileNew(src), 0);
  // Everyone may write: the old folder is left as it was.
  for (const std::string& p : {target_ + "/new/a.jpg", target_ + "/new"}) {
    EXPECT_NE(fs::status(p).permissions() & fs::perms::others_write, fs::perms::none) << p;
  }
  EXPECT_EQ(fs::status(target_).permissions() & fs::perms::others_write, fs::perms::none);
}

TEST_F(ThumbEventsTest, FailuresAreNotesAndTheEventStillSucceeds) {
  // A zero box width makes fitToBoundingBox fail, as the step table shows, and the step reports it
  // as bad user param.
  ASSERT_EQ(load({{"bbwidth", "0"}}), 0);
  const std::string src = make(watch_ + "/a.png", {"-size", "40x30", "xc:red"});
  // A box without width fails its step instead of shrinking for ever.
  ASSERT_EQ(fileNew(src), 0);
  EXPECT_EQ(h_.countNotes(1, "Resize fails: bad user param"), 1) << h_.eventNotes();
  EXPECT_FALSE(fs::exists(target_ + "/a.jpg"));

  test::writeFile(watch_ + "/notes.txt", "no picture\n");
  ASSERT_EQ(fileNew(watch_ + "/notes.txt"), 0);
  // A text file is no picture: its load fails with bad user param, and the event still returns 0.
  EXPECT_EQ(h_.countNotes(1, "Could not load " + watch_ + "/notes.txt: bad user param"), 1)
      << h_.eventNotes();

  // The new load replaces the task: with subdirectories off the thumbnail goes straight into a
  // target folder that does not exist, and the write fails.
  ASSERT_EQ(load({{"subdirectories", "0"}, {"targetdir", target_ + "/missing"}}), 0);
  ASSERT_EQ(fileNew(src), 0);
  EXPECT_EQ(h_.countNotes(1, "Could not create " + target_ + "/missing/a.jpg: error on file write"),
            1)
      << h_.eventNotes();
}

// A FIFO under a picture's name (or a link to one) has no end to read to: a
// reader that waits for a writer would hold the task for good.
TEST_F(ThumbEventsTest, AFifoNamedLikeAPictureDoesNotHoldTheTask) {
  ASSERT_EQ(load({}), 0);
  const std::string fifo = watch_ + "/wait.jpg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The event runs on its own thread so that a wait inside it is caught by the 20-second limit.
  auto event = std::async(std::launch::async, [&] { return fileNew(fifo); });
  if (event.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Lets the waiting reader go, so that the test ends.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    // The open fails when no reader waits, so the descriptor is checked before it is closed.
    if (fd >= 0) ::close(fd);
    // The thread is let finish before the failure is recorded and the test returns.
    event.wait();
    FAIL() << "the event waited at the FIFO";
  }
  EXPECT_EQ(event.get(), 0);
  // The load fails with some error text, while the event itself succeeds and makes no thumbnail.
  EXPECT_EQ(h_.countNotes(1, "Could not load " + fifo + ": %"), 1) << h_.eventNotes();
  EXPECT_FALSE(fs::exists(target_ + "/wait.jpg"));
}

// A sparse file of a terabyte costs nothing to make; reading it whole
// cannot be done, and is the picture's failure, not the event's.
TEST_F(ThumbEventsTest, APictureTooLargeForMemoryIsANote) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer's allocator ends the process on a request this large";
#endif
  ASSERT_EQ(load({}), 0);
  const std::string huge = watch_ + "/huge.jpg";
  // A few header bytes, then resize_file extends the file to 2^40 bytes without writing data.
  test::writeFile(huge, "\xFF\xD8\xFF");
  fs::resize_file(huge, uintmax_t{1} << 40);
  EXPECT_EQ(fileNew(huge), 0);
  EXPECT_EQ(h_.countNotes(1, "Could not load " + huge + ": %"), 1) << h_.eventNotes();
  // The failure stays a load note, and the harness records no error message.
  EXPECT_EQ(h_.errorMessage(), "");
}

// Tests run as root; links given to another account stand for what a user
// with write access to the watched folder plants.
TEST_F(ThumbEventsTest, NoPictureIsReadThroughALinkOfAnotherOwner) {
  ZT_SKIP_UNLESS_ROOT("to give links another owner");
  ASSERT_EQ(load({{"outformat", "PNG"}}), 0);
  // outside lies beside the watched folder, and private.png is readable by its owner only.
  const std::string outside = h_.installation().file("outside");
  fs::create_directories(outside);
  make(outside + "/private.png", {"-size", "40x30", "xc:red"});
  fs::permissions(outside + "/private.png", fs::perms::owner_read);
  // One link points at the picture and the other at its folder, so both a linked file and a file
  // reached through a linked folder are tried.
  test::plantLinkOfAnotherOwner(outside + "/private.png", watch_ + "/stolen.png");
  test::plantLinkOfAnotherOwner(outside, watch_ + "/dir");
  for (const char* relative : {"stolen.png", "dir/private.png"}) {
    EXPECT_EQ(fileNew(watch_ + "/" + relative), 0);
    EXPECT_EQ(h_.countNotes(1, "Could not load " + watch_ + "/" + relative +
                                   ": %symbolic link of another owner%file NOT loaded"),
              1)
        << h_.eventNotes();
  }
  EXPECT_TRUE(fs::is_empty(target_)) << h_.eventNotes();
  // A link of the picture's own owner is followed as before.
  fs::create_symlink(outside + "/private.png", watch_ + "/own.png");
  EXPECT_EQ(fileNew(watch_ + "/own.png"), 0);
  // 40x30 grows by the smaller ratio, 200/40 = 5, to 200x150.
  EXPECT_EQ(identify("%m %w %h", target_ + "/own.png"), "PNG 200 150") << h_.eventNotes();
}

TEST_F(ThumbEventsTest, NoThumbnailIsWrittenThroughAFolderLinkOfAnotherOwner) {
  ZT_SKIP_UNLESS_ROOT("to give links another owner");
  const std::string victim = h_.installation().file("victim");
  fs::create_directories(victim + "/deep");
  // target_/sub is a link, owned by another account, to victim, which already holds a deep folder;
  // watch_ has sub, sub/deep and sub/deep/new.
  test::plantLinkOfAnotherOwner(victim, target_ + "/sub");
  fs::create_directories(watch_ + "/sub/deep/new");
  ASSERT_EQ(load({}), 0);
  // Pictures at three depths: directly under the linked folder, in a folder that exists through
  // it, and in a folder that would have to be made; each event notes one 681 error and still
  // returns 0.
  for (const char* relative : {"sub/a.png", "sub/deep/b.png", "sub/deep/new/c.png"}) {
    const std::string src = make(watch_ + "/" + relative, {"-size", "40x30", "xc:red"});
    EXPECT_EQ(fileNew(src), 0);
    EXPECT_EQ(h_.countNotes(1, "%Error Code: 681%"), 1) << relative << "\n" << h_.eventNotes();
  }
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(victim)) left.push_back(e.path());
  // victim must end holding only its own deep folder, with no thumbnail or new folder made through
  // the link.
  EXPECT_EQ(left, std::vector<std::string>{victim + "/deep"});
}

// What another account that may write the target folder can plant for a
// root task: a link at the thumbnail's name to a file of root's, a dangling
// link, a FIFO, or the folder itself swapped for a link to a folder of
// root's at any moment. The thumbnail replaces what stands at its name,
// nothing is written or given rights through a link, and nothing waits.
TEST_F(ThumbEventsTest, NoThumbnailOrItsRightsGoThroughWhatIsPlantedThere) {
  ZT_SKIP_UNLESS_ROOT("to give links another owner");
  const std::string rootOnly = h_.installation().file("rootonly");
  fs::create_directories(rootOnly);
  const std::string secret = rootOnly + "/a.jpg";
  test::writeFile(secret, "root's");
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  // The secret counts as unchanged only while both its content and its owner-only rights hold.
  const auto unchanged = [&] {
    return test::readFile(secret) == "root's" &&
           fs::status(secret).permissions() == (fs::perms::owner_read | fs::perms::owner_write);
  };
  const std::string src = make(watch_ + "/a.png", {"-size", "40x30", "xc:red"});
  const std::string thumb = target_ + "/a.jpg";
  // Security option 0 opens new files to everyone, so rights given through a link would show on
  // the secret; overwrite lets every round replace the thumbnail.
  ASSERT_EQ(h_.load({{"targetdir", target_}, {"subdirectories", "0"}, {"overwrite", "1"}},
                    "[Zentorra]\r\ndirectoryToMonitor=" + watch_ +
                        "\r\n[ZentorraSecurity]\r\nfileSecurityOption=0\r\n"),
            0);
  static const char* const kPlanted[] = {"link", "dangling", "fifo", "swapped folder"};
  for (const std::string planted : kPlanted) {
    // Each kind starts with nothing at the name; fs::remove deletes a planted link or FIFO itself,
    // not what a link points to.
    fs::remove(thumb);
    if (planted == "link") test::plantLinkOfAnotherOwner(secret, thumb);
    if (planted == "dangling") test::plantLinkOfAnotherOwner(rootOnly + "/made", thumb);
    if (planted == "fifo") {
      ASSERT_EQ(::mkfifo(thumb.c_str(), 0666), 0);
    }
    if (planted != "swapped folder") {
      // The event gets 20 seconds to finish, and its own return value is checked inside.
      EXPECT_TRUE(test::finishesWithin(
          std::chrono::seconds(20), [&] { EXPECT_EQ(fileNew(src), 0); }, thumb))
          << planted << ": the event waited at the name";
      // A real 200x150 JPEG, grown from 40x30, now stands at the name in place of what was
      // planted.
      EXPECT_EQ(identify("%m %w %h", thumb), "JPEG 200 150") << planted << h_.eventNotes();
      EXPECT_FALSE(fs::is_symlink(thumb)) << planted;
    } else {
      // Until a round reaches the folder of root's, or enough went by.
      const test::LinkSwapper swapper(target_, rootOnly);
      for (int round = 0; round < 100 && unchanged(); ++round) EXPECT_EQ(fileNew(src), 0);
    }
    EXPECT_TRUE(unchanged()) << planted;
    // The dangling link pointed at rootOnly/made, so following it would have created that file.
    EXPECT_FALSE(fs::exists(rootOnly + "/made")) << planted;
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(rootOnly)) left.push_back(e.path());
  // After all four kinds rootOnly must hold only the secret.
  EXPECT_EQ(left, std::vector<std::string>{secret});
}

// A thumbnail is no picture of the task's: below the watched folder, each
// would otherwise bring a thumbnail of its own, one folder deeper, for ever.
// Nor does a thumbnail replace its picture.
TEST_F(ThumbEventsTest, NoThumbnailOfAThumbnailOrOverItsPicture) {
  const std::string inside = watch_ + "/thumbs";
  // The target lies inside the watched folder, so a thumbnail there raises an event of its own.
  ASSERT_EQ(load({{"targetdir", inside}}), 0);
  const std::string src = make(watch_ + "/a.png", {"-size", "400x300", "xc:red"});
  ASSERT_EQ(fileNew(src), 0);
  ASSERT_TRUE(fs::exists(inside + "/a.jpg")) << h_.eventNotes();
  ASSERT_EQ(fileNew(inside + "/a.jpg"), 0);
  EXPECT_FALSE(fs::exists(inside + "/thumbs")) << h_.eventNotes();
  // The notes equal this single info note, so the skipped thumbnail added nothing else.
  EXPECT_EQ(h_.eventNotes(), "I:Picture is in the thumbnail folder - " + inside + "/a.jpg");

  // A target equal to the watched folder, with the original format and no subfolders, makes a
  // PNG's thumbnail path the picture's own path.
  ASSERT_EQ(load({{"targetdir", watch_}, {"outformat", "original"}, {"subdirectories", "0"}}), 0);
  const std::string before = test::readFile(src);
  ASSERT_EQ(fileNew(src), 0);
  EXPECT_EQ(test::readFile(src), before);
  EXPECT_EQ(h_.eventNotes(), "I:Thumbnail would replace the picture - " + src);
}

TEST_F(ThumbEventsTest, AnExistingThumbnailStaysWithoutOverwrite) {
  // overwrite=0 keeps whatever stands at the thumbnail's name, even a file that is no picture.
  ASSERT_EQ(load({{"overwrite", "0"}}), 0);
  const std::string src = make(watch_ + "/a.png", {"-size", "40x30", "xc:red"});
  test::writeFile(target_ + "/a.jpg", "old");
  ASSERT_EQ(fileNew(src), 0);
  EXPECT_EQ(test::readFile(target_ + "/a.jpg"), "old");
  EXPECT_EQ(h_.eventNotes(), "I:Thumbnail already exists - " + target_ + "/a.jpg");
}

// A picture cut short (or still being written) is one that could not be
// loaded: it gets no thumbnail of grey or black rows, which would then stay
// for good without `overwrite`; once whole, it gets its thumbnail.
TEST_F(ThumbEventsTest, APictureCutShortMakesNoThumbnailUntilItIsWhole) {
  static const struct {
    const char* name;
    std::vector<std::string> settings;
    const char* text;
  } kCases[] = {
      {"a.jpg", {}, "bad JPG file"},
      // Decoded for the save when nothing shrinks it.
      {"b.jpg", {"boundingbox", "0"}, "bad JPG file"},
      {"c.tif", {}, "invalid TIFF file"},
  };
  for (const auto& c : kCases) {
    std::map<std::string, std::string> keys = {{"overwrite", "0"}};
    // settings holds one key and its value, which replaces the default in keys.
    if (!c.settings.empty()) keys[c.settings[0]] = c.settings[1];
    ASSERT_EQ(load(keys), 0);
    const std::string whole = h_.installation().file(c.name);
    // The rows-per-strip define matters only to the TIFF case.
    make(whole, {"-seed", "4", "-size", "300x200", "plasma:", "-define", "tiff:rows-per-strip=8"});
    const std::string bytes = test::readFile(whole);
    const std::string src = watch_ + "/" + c.name;
    // Two thirds of the bytes stand for a picture still being written.
    test::writeFile(src, bytes.substr(0, bytes.size() * 2 / 3));
    const std::string thumb = target_ + "/" + fs::path(c.name).stem().string() + ".jpg";
    ASSERT_EQ(fileNew(src), 0);
    EXPECT_EQ(h_.countNotes(1, "Could not load " + src + ": " + c.text), 1) << c.name << "\n"
                                                                            << h_.eventNotes();
    EXPECT_FALSE(fs::exists(thumb)) << c.name;
    test::writeFile(src, bytes);
    // The whole file under the same name then gets its thumbnail, since no bad one was left in the
    // way.
    ASSERT_EQ(fileNew(src), 0);
    EXPECT_EQ(h_.countNotes(2, "Created " + thumb), 1) << c.name << "\n" << h_.eventNotes();
  }
}

TEST_F(ThumbEventsTest, QualityAndTheResolutionMarkerReachTheJpeg) {
  const std::string src =
      make(watch_ + "/a.jpg", {"-seed", "9", "-size", "300x200", "plasma:fractal", "-units",
                               "PixelsPerInch", "-density", "240x180"});
  // Quality 20 with reduction on must give a smaller file than the same setting with reduction
  // off, and the source's 240x180 dpi must reach the thumbnail.
  ASSERT_EQ(load({{"qualityperc", "20"}}), 0);
  ASSERT_EQ(fileNew(src), 0);
  const auto low = fs::file_size(target_ + "/a.jpg");
  EXPECT_EQ(identify("%x,%y", target_ + "/a.jpg"), "240,180");
  ASSERT_EQ(load({{"qualityreduce", "0"}, {"qualityperc", "20"}}), 0);
  ASSERT_EQ(fileNew(src), 0);
  EXPECT_GT(fs::file_size(target_ + "/a.jpg"), low);

  // Without the marker a loaded resolution stays as read; with it the
  // source's values are kept per inch.
  const std::string cm = make(watch_ + "/c.jpg", {"-size", "300x200", "xc:red", "-units",
                                                  "PixelsPerCentimeter", "-density", "40"});
  ASSERT_EQ(load({}), 0);
  ASSERT_EQ(fileNew(cm), 0);
  EXPECT_EQ(identify("%x %U", target_ + "/c.jpg"), "40 PixelsPerCentimeter");
  // The marker is an empty file at the task file's path plus .dpi; the next event replaces c.jpg,
  // as overwrite is on by default.
  test::writeFile(h_.configPath() + ".dpi", "");
  ASSERT_EQ(fileNew(cm), 0);
  EXPECT_EQ(identify("%x %U", target_ + "/c.jpg"), "40 PixelsPerInch");
  EXPECT_EQ(h_.countNotes(3, "keeping dpi of original file"), 1) << h_.eventNotes();
}

TEST_F(ThumbEventsTest, WatermarkShowsWhiteTextWithABlackShadow) {
  // With the box off the output stays 150x100, so the dump has exactly 150 * 100 * 3 bytes.
  ASSERT_EQ(load({{"boundingbox", "0"}, {"outformat", "PNG"}, {"watermark", "Holiday 2026"}}), 0);
  const std::string src = make(watch_ + "/a.png", {"-size", "150x100", "xc:gray50"});
  // Another instance of the module comes and goes: the fonts stay for this
  // one.
  PluginInstance other = h_.module().newInstance(kLoadModeRun);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(h_.exports().beforeUnload(other), 0);
  ASSERT_EQ(fileNew(src), 0);
  const std::string got = rgbDump(target_ + "/a.png");
  ASSERT_EQ(got.size(), 150u * 100 * 3);
  int white = 0;
  int black = 0;
  int outside = 0;
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 150; ++x) {
      const auto* p = reinterpret_cast<const uint8_t*>(got.data()) + 3 * (y * 150 + x);
      // gray50 dumps to near 128, so anything outside 121 to 134 counts as drawn on.
      const bool grey = p[0] > 120 && p[0] < 135;
      // Rows above 100/3 - 2, that is 31, and the three left columns must stay grey: neither the
      // text nor its shadow reaches them.
      if (y < 100 / 3 - 2 || x < 3) outside += !grey;
      if (p[0] > 240) ++white;
      if (p[0] < 15) ++black;
    }
  }
  // More than 50 near-white and more than 50 near-black pixels show both the text and its shadow.
  EXPECT_GT(white, 50);
  EXPECT_GT(black, 50);
  EXPECT_EQ(outside, 0);
}

}  // namespace
}  // namespace zt
