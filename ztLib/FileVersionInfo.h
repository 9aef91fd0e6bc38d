#pragma once

#include <cstdint>
#include <string>

namespace zt {

// The fixed file information of a version block: 13 32-bit words, 52 bytes,
// laid out as the Windows version API returns them.
struct FixedFileInfo {
  uint32_t signature;  // 0xFEEF04BD when filled
  uint32_t strucVersion;
  uint32_t fileVersionMS;  // major << 16 | minor
  uint32_t fileVersionLS;  // build << 16 | revision
  uint32_t productVersionMS;
  uint32_t productVersionLS;
  uint32_t fileFlagsMask;
  uint32_t fileFlags;
  uint32_t fileOS;
  uint32_t fileType;
  uint32_t fileSubtype;
  uint32_t fileDateMS;
  uint32_t fileDateLS;
};
static_assert(sizeof(FixedFileInfo) == 52, "the fixed block has the Windows size");

// The version information of a module or program file (its embedded version
// block, read without loading the file): the fixed block and the texts. A
// value object for one thread.
class CFileVersionInfo {
 public:
  // The texts in their fixed order; kVersionText is ProductVersion with every
  // ", " replaced by ".".
  enum Text {
    kCompanyName,
    kFileDescription,
    kFileVersion,
    kInternalName,
    kLegalCopyright,
    kOriginalFileName,
    kProductName,
    kProductVersion,
    kComments,
    kLegalTrademarks,
    kPrivateBuild,
    kSpecialBuild,
    kVersionText,
    kTextCount
  };

  CFileVersionInfo() { Reset(); }
  virtual ~CFileVersionInfo() = default;

  // Zeroes the fixed block and empties every text.
  virtual void Reset();
  // 1 when the file carries a version block, else 0 with everything empty.
  int ReadFromFile(const std::string& path);
  const std::string& GetVersionText() const { return texts_[kVersionText]; }
  const std::string& GetText(Text which) const { return texts_[which]; }
  const FixedFileInfo& GetFixedInfo() const { return fixed_; }

 private:
  FixedFileInfo fixed_;
  std::string texts_[kTextCount];
};

}  // namespace zt
