#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/os/files/UniqueFd.h"
#include "plugins/frame/PluginInstanceBase.h"
#include "plugins/ztopAutoThumb/ThumbSettings.h"

namespace zt {

class ThumbImage;

// Where the thumbnail of `picture` (below `watchedDir`) goes: the target
// folder, the picture's subfolders when mirrored, the output format's
// extension, the prefix and the suffix. `format` gets "JPG", "GIF", "PNG" or
// "BMP".
std::string thumbnailPath(const ThumbSettings& s, const std::string& watchedDir,
                          const std::string& picture, std::string& format);

// The turn an EXIF orientation asks for, from the picture's EXIF text parts.
struct Orientation {
  bool found = false;
  // Clockwise degrees, -90 for a quarter to the left.
  int degrees = 0;
  // Left and right swapped after the turn.
  bool mirror = false;
};
Orientation exifOrientation(const std::vector<std::string>& parts);

// The size that fits a picture into the box; false for a box side below 1.
// Each side of the result is at least 1.
bool fitToBoundingBox(int boxWidth, int boxHeight, int width, int height, int& outWidth,
                      int& outHeight);

// The watermark's font size for `chars` characters on a picture of `width`
// x `height`; below 1 when nothing fits.
int watermarkSize(int chars, int width, int height);

// The processor share of one event: every `share`-th call of the imaging
// layer's progress callback pauses the thread, none at 100. Each event has
// its own, so no other task's setting reaches it.
class CpuThrottle {
 public:
  CpuThrottle(int share, std::function<void()> pause);
  // The progress callback: always goes on.
  bool tick();
  bool throttles() const { return share_ != 100; }

 private:
  int share_;
  int counter_ = 0;
  std::function<void()> pause_;
};

// One loaded thumbnail plug-in: makes a thumbnail of every new, changed or
// renamed picture. Owned by the caller from afterLoad to beforeUnload; one
// thread at a time. Every event returns 0; failures are annotations.
class ThumbInstance : public PluginInstanceBase {
 public:
  explicit ThumbInstance(std::string aboutText);
  ~ThumbInstance() override;

  int loadConfiguration(const std::string& configPath, const std::string& section,
                        CTaskConfig* task);
  int fileChanged(const std::string& monitoredDir, const std::string& path);
  int fileRenamed(const std::string& monitoredDir, const std::string& oldPath,
                  const std::string& newPath);

  void makeThumbnail(const std::string& monitoredDir, const std::string& picture);

 private:
  // The steps of a thumbnail; each false one has noted why it stopped.
  bool thumbnailWanted(const std::string& monitoredDir, const std::string& picture,
                       const std::string& thumb);
  bool loadPicture(const std::string& monitoredDir, const std::string& picture, ThumbImage& img,
                   std::vector<std::string>& exifParts, bool& anyExif);
  Orientation chooseTurn(const std::vector<std::string>& exifParts, bool anyExif);
  bool transform(ThumbImage& img, const std::string& picture,
                 const std::vector<std::string>& exifParts, bool anyExif);
  void drawWatermark(ThumbImage& img);
  bool save(ThumbImage& img, const std::string& picture, const std::string& thumb,
            const std::string& format);
  // The folder that takes `thumb`, opened by the rule for writes below the
  // target folder, and the thumbnail's name in it; an invalid owner with the
  // last error set on failure.
  os::UniqueFd openThumbnailFolder(const std::string& thumb, std::string& name) const;
  static bool writeThumbnail(int folder, const std::string& name, const std::string& bytes);
  void noteStepFailure(const ThumbImage& img, const std::string& picture, const std::string& step,
                       int error);
  void applySecurity(const std::string& thumb, const std::vector<std::string>& createdDirs);

  ThumbSettings settings_;
};

}  // namespace zt
