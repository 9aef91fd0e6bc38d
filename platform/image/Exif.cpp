// EXIF text with libexif: JPEG APP1 blocks and PNG eXIf chunks, read alone
// from the file; for TIFF the orientation tag through libtiff.
#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>

#include <cstring>
#include <string>

#include "platform/image/Codecs.h"
#include "platform/image/ImageKit.h"

namespace zt::image {
namespace {

constexpr const char* kPartNames[EXIF_IFD_COUNT] = {"IFD0", "EXIF", "GPS", "Interoperability",
                                                    "IFD1"};

// Integer tags give their numbers ("Orientation,6"), not the library's
// words for them.
std::string valueText(ExifEntry* e, ExifByteOrder order) {
  const size_t size = exif_format_get_size(e->format);
  const bool integer = e->format == EXIF_FORMAT_SHORT || e->format == EXIF_FORMAT_LONG ||
                       e->format == EXIF_FORMAT_SSHORT || e->format == EXIF_FORMAT_SLONG;
  if (integer && size > 0 && e->data && e->size >= size * e->components) {
    std::string out;
    for (unsigned long i = 0; i < e->components && i < 64; ++i) {
      const unsigned char* p = e->data + i * size;
      long v = 0;
      switch (e->format) {
        case EXIF_FORMAT_SHORT:
          v = exif_get_short(p, order);
          break;
        case EXIF_FORMAT_SSHORT:
          v = exif_get_sshort(p, order);
          break;
        case EXIF_FORMAT_LONG:
          v = static_cast<long>(exif_get_long(p, order));
          break;
        default:
          v = exif_get_slong(p, order);
      }
      out += (i ? " " : "") + std::to_string(v);
    }
    return out;
  }
  char buffer[1024] = "";
  exif_entry_get_value(e, buffer, sizeof buffer);
  std::string out = buffer;
  // One line per tag.
  for (char& ch : out) {
    if (ch == '\n' || ch == '\r') ch = ' ';
  }
  return out;
}

std::vector<std::string> partsOf(ExifData* data) {
  std::vector<std::string> parts;
  if (!data) return parts;
  const ExifByteOrder order = exif_data_get_byte_order(data);
  for (int ifd = 0; ifd < EXIF_IFD_COUNT; ++ifd) {
    ExifContent* content = data->ifd[ifd];
    if (!content || content->count == 0) continue;
    // A heading first: every tag line then follows a line feed.
    std::string text = std::string("[") + kPartNames[ifd] + "]";
    for (unsigned i = 0; i < content->count; ++i) {
      ExifEntry* e = content->entries[i];
      const char* name = exif_tag_get_name_in_ifd(e->tag, static_cast<ExifIfd>(ifd));
      text += "\n";
      text += name ? name : "Tag" + std::to_string(e->tag);
      text += ",";
      text += valueText(e, order);
    }
    parts.push_back(text + "\n");
  }
  return parts;
}

ExifData* load(const unsigned char* bytes, size_t size) {
  ExifData* data = exif_data_new();
  if (!data) return nullptr;
  exif_data_unset_option(data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_load_data(data, bytes, static_cast<unsigned>(size));
  return data;
}

}  // namespace

std::vector<std::string> exifText(int kind, const Source& source) {
  std::vector<std::string> parts;
  if (kind == kKindTiff) {
    const int orientation = tiffOrientation(source);
    if (orientation > 0)
      parts.push_back("[IFD0]\nOrientation," + std::to_string(orientation) + "\n");
    return parts;
  }
  // The block from its "Exif" header on; a PNG's chunk holds it without
  // the header the library looks for.
  std::string block;
  if (kind == kKindJpeg) {
    block = jpegExif(source);
  } else if (kind == kKindPng) {
    const std::string raw = pngExif(source);
    if (!raw.empty()) block = std::string("Exif\0\0", 6) + raw;
  }
  if (block.empty()) return parts;
  ExifData* exif = load(reinterpret_cast<const unsigned char*>(block.data()), block.size());
  if (!exif) return parts;
  parts = partsOf(exif);
  exif_data_unref(exif);
  return parts;
}

std::vector<std::string> exifText(int kind, const std::string& data) {
  return exifText(kind, Source::ofBytes(data));
}

}  // namespace zt::image
