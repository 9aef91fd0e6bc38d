#pragma once

#include <string>

#include "platform/image/ImageKit.h"

namespace zt::image {

// The readers on the system's libraries (libjpeg-turbo, libpng, libtiff,
// giflib); internal to the layer, reached through decode and readHeader.
int jpegHeader(const std::string& data, HeaderInfo& out);
int pngHeader(const std::string& data, HeaderInfo& out);
int tiffHeader(const std::string& data, int page, HeaderInfo& out);
int decodeJpeg(const std::string& data, int minWidth, int minHeight, Bitmap& out,
               FileResolution& res);
int decodePng(const std::string& data, Bitmap& out, FileResolution& res);
int decodeTiff(const std::string& data, int page, Bitmap& out, FileResolution& res);
int decodeGif(const std::string& data, Bitmap& out);
// The raw EXIF block of a PNG (its eXIf chunk), "" when there is none.
std::string pngExif(const std::string& data);
// The TIFF orientation tag, 0 when absent.
int tiffOrientation(const std::string& data);

}  // namespace zt::image
