#include "plugins/ztopAutoThumb/ThumbInstance.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <thread>
#include <utility>

#include "platform/image/ImageKit.h"
#include "platform/la/Localisation.h"
#include "platform/os/files/ConfinedPaths.h"
#include "platform/os/files/FileWriting.h"
#include "platform/os/files/UniqueFd.h"
#include "platform/os/system/LastError.h"
#include "plugins/frame/PluginHelpers.h"
#include "plugins/ztopAutoThumb/ThumbImage.h"
#include "ztLib/FileState.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/SystemError.h"
#include "ztLib/TaskConfig.h"
#include "ztLib/Text.h"
#include "ztLib/support/extdep.h"

namespace zt {
namespace {

// An empty folder stays empty: the name alone, beside the working folder.
std::string withSlash(const std::string& dir) {
  return dir.empty() ? dir : withTrailingSeparator(dir);
}

std::string upperAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

std::string trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return std::string();
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

size_t codePoints(const std::string& s) {
  size_t n = 0;
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::string thumbnailPath(const ThumbSettings& s, const std::string& watchedDir,
                          const std::string& picture, std::string& format) {
  std::string path = withSlash(s.targetDir);
  const std::string watched = withSlash(watchedDir);
  // A picture outside the watched folder (a trigger may name any) keeps
  // only its name: cutting the folder's length off would give nonsense.
  if (s.subdirectories && !watched.empty() && picture.starts_with(watched)) {
    path += picture.substr(watched.size());
  } else {
    path += getFileName(picture);
  }
  if (s.outFormat != LaGetStr("original")) {
    format =
        s.outFormat == "GIF" || s.outFormat == "PNG" || s.outFormat == "BMP" ? s.outFormat : "JPG";
    path = changeFileExtension(path, "." + toLowerAscii(format));
  } else {
    const std::string ext = upperAscii(getFileExtension(picture));
    if (ext == "GIF" || ext == "PNG" || ext == "JPG" || ext == "BMP") {
      format = ext;
    } else {
      format = "JPG";
      path = changeFileExtension(path, ".jpg");
    }
  }
  if (!s.thumbSuffix.empty()) {
    path = getFileDirectory(path) + "/" + getFileTitle(path) + s.thumbSuffix + "." +
           getFileExtension(path);
  }
  if (!s.thumbPrefix.empty()) {
    path = getFileDirectory(path) + "/" + s.thumbPrefix + getFileName(path);
  }
  return path;
}

Orientation exifOrientation(const std::vector<std::string>& parts) {
  Orientation o;
  for (const std::string& part : parts) {
    std::string text = toLowerAscii(part);
    for (char& c : text) {
      if (c == '\r') c = '\n';
    }
    std::string once;
    for (size_t i = 0; i < text.size(); ++i) {
      once += text[i];
      if (text[i] == '\n' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    const std::string key = "\norientation,";
    const size_t at = once.find(key);
    if (at == std::string::npos) continue;
    const size_t from = at + key.size();
    const size_t end = once.find('\n', from);
    const std::string value =
        trimmed(once.substr(from, end == std::string::npos ? std::string::npos : end - from));
    o.found = true;
    // 1, 3, 6 and 8 are turns; 2, 4, 5 and 7 are their mirrored forms,
    // turned and then mirrored so that they too come out upright.
    switch (std::atoi(value.c_str())) {
      case 2:
        o = {true, 0, true};
        break;
      case 3:
        o = {true, 180, false};
        break;
      case 4:
        o = {true, 180, true};
        break;
      case 5:
        o = {true, 90, true};
        break;
      case 6:
        o = {true, 90, false};
        break;
      case 7:
        o = {true, -90, true};
        break;
      case 8:
        o = {true, -90, false};
        break;
      default:
        o = {true, 0, false};
    }
    return o;
  }
  return o;
}

bool fitToBoundingBox(int boxWidth, int boxHeight, int width, int height, int& outWidth,
                      int& outHeight) {
  // A box side below 1 never ends the shrinking loops.
  if (boxWidth < 1 || boxHeight < 1 || width < 1 || height < 1) return false;
  const double bw = boxWidth;
  const double bh = boxHeight;
  double w = width;
  double h = height;
  double sw = w * 0.01;
  double sh = h * 0.01;
  while (sw > bw / 30) {
    sw /= 2;
    sh /= 2;
  }
  while (sh > bh / 30) {
    sw /= 2;
    sh /= 2;
  }
  while (w > bw) {
    w -= sw;
    h -= sh;
  }
  while (h > bh) {
    w -= sw;
    h -= sh;
  }
  // A very long or very tall picture keeps one pixel of its short side.
  const int iw = std::max(1, static_cast<int>(w));
  const int ih = std::max(1, static_cast<int>(h));
  outWidth = iw;
  outHeight = ih;
  if (iw >= boxWidth || ih >= boxHeight) return true;
  const int u = static_cast<int>(ih + static_cast<double>(ih) * (boxWidth - iw) / iw);
  if (u <= boxHeight) {
    outWidth = boxWidth;
    outHeight = std::max(1, u);
    return true;
  }
  const int v = static_cast<int>(iw + static_cast<double>(iw) * (boxHeight - ih) / ih);
  if (v <= boxWidth) {
    outWidth = std::max(1, v);
    outHeight = boxHeight;
  }
  return true;
}

int watermarkSize(int chars, int width, int height) {
  int size = height / 2;
  while (size > 0 && chars * size / 2 > width) size -= 2;
  return size;
}

CpuThrottle::CpuThrottle(int share, std::function<void()> pause)
    : share_(share), pause_(std::move(pause)) {}

bool CpuThrottle::tick() {
  if (share_ >= 100 || share_ < 1) return true;
  if (++counter_ % share_ == 0) {
    counter_ = 0;
    pause_();
  }
  return true;
}

ThumbInstance::ThumbInstance(std::string aboutText) : PluginInstanceBase(std::move(aboutText)) {
  image::startLayer();
}

// Counted: other tasks of the host may still be using the layer.
ThumbInstance::~ThumbInstance() { image::endLayer(); }

int ThumbInstance::loadConfiguration(const std::string& configPath, const std::string& section,
                                     CTaskConfig* task) {
  beginLoad(configPath, section, task);
  settings_ = readThumbSettings(SettingsSection(configPath, section));
  return kPluginDone;
}

int ThumbInstance::fileChanged(const std::string& monitoredDir, const std::string& path) {
  makeThumbnail(monitoredDir, path);
  return kPluginDone;
}

int ThumbInstance::fileRenamed(const std::string& monitoredDir, const std::string&,
                               const std::string& newPath) {
  makeThumbnail(monitoredDir, newPath);
  return kPluginDone;
}

void ThumbInstance::makeThumbnail(const std::string& monitoredDir, const std::string& picture) {
  std::string format;
  const std::string thumb = thumbnailPath(settings_, monitoredDir, picture, format);
  if (!thumbnailWanted(monitoredDir, picture, thumb)) return;
  // The throttle lives for this event and this thread only.
  CpuThrottle throttle(cpuShare(settings_.useAllCpu),
                       [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
  std::function<bool()> callback;
  if (throttle.throttles()) callback = [&throttle] { return throttle.tick(); };
  image::ProgressScope progress(callback);

  ThumbImage img;
  std::vector<std::string> exifParts;
  bool anyExif = false;
  if (!loadPicture(monitoredDir, picture, img, exifParts, anyExif)) return;
  if (!transform(img, picture, exifParts, anyExif)) return;
  std::vector<std::string> created;
  if (settings_.subdirectories) {
    std::string err;
    if (!createDirectoryForFile(thumb, err, &created, settings_.targetDir)) {
      noteEvent(kAnnotationWarning,
                std::string(LaGetStr("Problem creating directory for ")) + thumb + ": " + err);
      return;
    }
  }
  drawWatermark(img);
  if (!save(img, picture, thumb, format)) return;
  noteEvent(kAnnotationInfo, std::string(LaGetStr("Created ")) + thumb);
  applySecurity(thumb, created);
}

bool ThumbInstance::thumbnailWanted(const std::string& monitoredDir, const std::string& picture,
                                    const std::string& thumb) {
  // The plug-in's own output is no picture to make a thumbnail of. With the
  // thumbnail folder below the watched one, each thumbnail would bring one
  // of its own, a folder deeper or a prefix longer, without end.
  if (isPathInside(monitoredDir, settings_.targetDir) &&
      isPathInside(settings_.targetDir, picture)) {
    noteEvent(kAnnotationInfo,
              std::string(LaGetStr("Picture is in the thumbnail folder -")) + " " + picture);
    return false;
  }
  // A thumbnail under the picture's own name would replace the picture.
  std::error_code ec;
  if (thumb == picture || std::filesystem::equivalent(thumb, picture, ec)) {
    noteEvent(kAnnotationInfo,
              std::string(LaGetStr("Thumbnail would replace the picture -")) + " " + picture);
    return false;
  }
  if (!settings_.overwrite && fileExists(thumb)) {
    noteEvent(kAnnotationInfo, std::string(LaGetStr("Thumbnail already exists -")) + " " + thumb);
    return false;
  }
  return true;
}

bool ThumbInstance::loadPicture(const std::string& monitoredDir, const std::string& picture,
                                ThumbImage& img, std::vector<std::string>& exifParts,
                                bool& anyExif) {
  // The picture is opened once, by the rule every event file is read by:
  // a link of another owner on its way is not followed (a root host would
  // otherwise show that owner's victim in the thumbnail) and a FIFO never
  // waited for. Its format comes from its first bytes, and its reader takes
  // only what it needs of it; the EXIF text only its EXIF block.
  std::string refusal;
  image::Source source;
  int rc = image::kFileOpen;
  {
    os::UniqueFd fd(
        openEventFile(eventPathRoot(monitoredDir, picture), picture, "loaded", refusal));
    if (fd.valid()) {
      source = image::Source::ofFile(std::move(fd));
      rc = source.failed() ? image::kFileRead : image::kOk;
    }
  }
  if (rc == 0 && settings_.exifRotate) exifParts = ThumbImage::exifTextOf(source, anyExif);
  rc = img.loadSource(picture, std::move(source), rc);
  if (rc != 0) {
    noteEvent(kAnnotationWarning, std::string(LaGetStr("Could not load ")) + picture + ": " +
                                      (refusal.empty() ? ThumbImage::errorText(rc) : refusal));
    return false;
  }
  return true;
}

// A JPEG is decoded by the first step that needs its pixels: a picture
// that cannot be is one that could not be loaded, whichever step it was.
void ThumbInstance::noteStepFailure(const ThumbImage& img, const std::string& picture,
                                    const std::string& step, int error) {
  if (img.decodeFailed()) {
    noteEvent(kAnnotationWarning, std::string(LaGetStr("Could not load ")) + picture + ": " +
                                      ThumbImage::errorText(error));
  } else {
    noteEvent(kAnnotationWarning, step + ThumbImage::errorText(error));
  }
}

Orientation ThumbInstance::chooseTurn(const std::vector<std::string>& exifParts, bool anyExif) {
  Orientation turn;
  if (settings_.exifRotate) {
    if (anyExif) {
      turn = exifOrientation(exifParts);
      if (turn.found) {
        noteEvent(kAnnotationInfo,
                  formatText(LaGetStr("Orientation tag inside picture found, will rotate %i "
                                      "degrees"),
                             turn.degrees));
      } else {
        noteEvent(kAnnotationInfo, LaGetStr("No Orientation tag present inside picture headers"));
      }
    } else {
      noteEvent(kAnnotationInfo, LaGetStr("No EXIF tags present inside picture"));
    }
  }
  if (settings_.rotateAlways) {
    if (!settings_.exifRotate) {
      turn = {false, settings_.degrees, false};
    } else if (!turn.found) {
      noteEvent(kAnnotationInfo, LaGetStr("There was no Orientation tag present, will use "
                                          "\"Always rotate\" setting instead"));
      turn = {false, settings_.degrees, false};
    }
  }
  return turn;
}

bool ThumbInstance::transform(ThumbImage& img, const std::string& picture,
                              const std::vector<std::string>& exifParts, bool anyExif) {
  int rc = 0;
  if (settings_.fixedResize) {
    rc = img.resize(static_cast<int>(settings_.resizePerc * img.width() * 0.01),
                    static_cast<int>(settings_.resizePerc * img.height() * 0.01));
    if (rc != 0) {
      noteStepFailure(img, picture, LaGetStr("Resize fails: "), rc);
      return false;
    }
  }
  const Orientation turn = chooseTurn(exifParts, anyExif);
  int angle = turn.degrees;
  if (angle != 0 && angle != 360) {
    if (angle < 0) angle += 360;
    rc = img.rotate(angle * std::numbers::pi / 180, 0xffffff);
    if (rc != 0) {
      noteStepFailure(img, picture, LaGetStr("Rotate fails: "), rc);
      return false;
    }
  }
  if (turn.mirror) {
    rc = img.mirror();
    if (rc != 0) {
      noteStepFailure(img, picture, LaGetStr("Rotate fails: "), rc);
      return false;
    }
  }
  if (settings_.boundingBox) {
    int w = 0;
    int h = 0;
    if (!fitToBoundingBox(settings_.bbWidth, settings_.bbHeight, img.width(), img.height(), w, h)) {
      noteEvent(kAnnotationWarning,
                std::string(LaGetStr("Resize fails: ")) + ThumbImage::errorText(image::kBadParam));
      return false;
    }
    noteEvent(kAnnotationDetail, formatText("BB w,h=%i,%i. cr w,h=%i,%i", settings_.bbWidth,
                                            settings_.bbHeight, w, h));
    rc = img.resize(w, h);
    if (rc != 0) {
      noteStepFailure(img, picture, LaGetStr("Resize fails: "), rc);
      return false;
    }
  }
  return true;
}

void ThumbInstance::drawWatermark(ThumbImage& img) {
  if (settings_.watermark.empty()) return;
  const int w = img.width();
  const int h = img.height();
  const int size = watermarkSize(static_cast<int>(codePoints(settings_.watermark)), w, h);
  // A text too long for any size is not drawn.
  if (size >= 1) {
    img.drawText(settings_.watermark, "Arial", size, 5, h / 3, 0x000000);
    img.drawText(settings_.watermark, "Arial", size, 3, h / 3 - 2, 0xffffff);
  }
}

bool ThumbInstance::save(ThumbImage& img, const std::string& picture, const std::string& thumb,
                         const std::string& format) {
  img.quality = settings_.qualityReduce ? settings_.qualityPerc : 100;
  const int kitFormat = format == "GIF"   ? ThumbImage::kGif
                        : format == "PNG" ? ThumbImage::kPng
                        : format == "BMP" ? ThumbImage::kBmp
                                          : ThumbImage::kJpeg;
  bool keepResolution = false;
  if (kitFormat == ThumbImage::kJpeg && fileExists(section().configPath + ".dpi")) {
    noteEvent(kAnnotationDetail, LaGetStr("keeping dpi of original file"));
    keepResolution = true;
  }
  // The thumbnail's folder is opened once and the thumbnail put in that very
  // folder: below the target folder it passes no link of another owner than
  // the folder's (one planted there would lead the write anywhere), and a
  // folder swapped for a link once it is open changes nothing. A folder that
  // is missing is the save's to report.
  std::string name;
  const os::UniqueFd folder = openThumbnailFolder(thumb, name);
  if (!folder.valid() && os::lastError() == os::kErrorStoppedOnSymlink) {
    noteEvent(kAnnotationWarning,
              std::string(LaGetStr("Could not create ")) + thumb + ": " + getLastErrorText());
    return false;
  }
  std::string bytes;
  int rc = img.encode(kitFormat, keepResolution, bytes);
  if (rc == 0 && !(folder.valid() && writeThumbnail(folder.get(), name, bytes))) {
    rc = image::kFileWrite;
  }
  if (rc != 0) {
    noteStepFailure(img, picture, std::string(LaGetStr("Could not create ")) + thumb + ": ", rc);
    return false;
  }
  return true;
}

os::UniqueFd ThumbInstance::openThumbnailFolder(const std::string& thumb, std::string& name) const {
  const std::string& root = settings_.targetDir;
  if (isPathInside(root, thumb)) return os::openFolderOfBelow(root, pathBelow(root, thumb), name);
  // Without a target folder: the folder itself reached as a target root is.
  return os::openFolderOfBelow(os::folderOfPath(thumb), os::fileNameOfPath(thumb), name);
}

bool ThumbInstance::writeThumbnail(int folder, const std::string& name, const std::string& bytes) {
  // Whole under its name for any reader; not synced, as a thumbnail can be
  // made again.
  os::ReplaceOptions options;
  options.sync = false;
  return os::replaceFileContentIn(folder, name, bytes, options);
}

void ThumbInstance::applySecurity(const std::string& thumb,
                                  const std::vector<std::string>& createdDirs) {
  if (!task() || !fileSecurityChangesFiles(*task())) return;
  // The security step annotates its own failure; the event still succeeds.
  try {
    // Below the target folder, reached as the thumbnail was: through no link
    // of another owner, a folder swapped for one since included.
    applyFileSecurity(*task(), {thumb}, &createdDirs, settings_.targetDir);
  } catch (const std::exception&) {
  }
}

}  // namespace zt
