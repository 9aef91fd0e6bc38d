#pragma once

#include <cstdint>
#include <string>

namespace zt {

// Passwords in settings files are stored scrambled: "!" and one "%04i" group per byte
// (the signed byte + 1000, so "0872" to "1127"). This hides them from a glance, not
// from anyone who can read the file and this code. Any thread.

// The key every caller scrambles with: "Zentorra.ini" (install directory) [scrambling]
// key, read on every call; "8kqmzr3" when missing or empty.
std::string getScramblingKey();

// The key the upload plug-ins (FTP, S3) scramble their passwords and secrets
// with: "Zentorra.ini" [scrambling] uploadkey, read on every call; their own
// 11-character key when missing or empty.
std::string getUploadScramblingKey();

// "!" + the digit groups of the text transformed with the key.
std::string scramblePassword(const std::string& plain, const std::string& key);
// A value that starts with "!" is turned back (a trailing group of fewer than four
// characters is ignored); any other value is a plain password and comes back as it is.
std::string unscramblePassword(const std::string& stored, const std::string& key);

// The keyed byte stream of three shift registers; the same transform scrambles and
// unscrambles any text without NUL bytes. One object per scramble or unscramble.
class CPasswordScrambler {
 public:
  CPasswordScrambler();
  virtual ~CPasswordScrambler();

  // Sets the key, then transforms every byte of `text` in place with one keystream.
  virtual void Transform(const std::string& key, std::string& text);
  // An empty key stands for getScramblingKey().
  virtual void SetKey(const std::string& key);
  virtual std::string GetKey() const;
  virtual char TransformByte(char byte);

 private:
  uint8_t nextKeystreamByte();

  std::string key_;
  uint32_t regA_, regB_, regC_;
  uint32_t feedbackA_, feedbackB_, feedbackC_;
  uint32_t clearA_, clearB_, clearC_;
  uint32_t setA_, setB_, setC_;
};

}  // namespace zt
