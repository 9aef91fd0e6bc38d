#include "ztLib/PasswordScrambler.h"

#include <cstdlib>

#include "platform/os/files/Profile.h"
#include "ztLib/Directories.h"
#include "ztLib/ScramblerConstants.h"
#include "ztLib/Text.h"

namespace zt {

namespace {

// Steps one register; the result is its output bit (its lowest bit before the step).
uint32_t step(uint32_t& reg, uint32_t feedback, uint32_t clear, uint32_t set) {
  const uint32_t out = reg & 1;
  reg = out ? ((reg ^ feedback) >> 1) | set : (reg >> 1) & clear;
  return out;
}

}  // namespace

std::string getScramblingKey() {
  // Once a built-in key, now a setting with the same default, so that an installation
  // can choose its own.
  std::string key = os::getProfileString(getInstallDirectory() + "Zentorra.ini", "scrambling",
                                         "key", scrambling::kDefaultKey);
  return key.empty() ? std::string(scrambling::kDefaultKey) : key;
}

std::string getUploadScramblingKey() {
  // Once joined from two pieces inside the plug-ins; now a setting with the
  // same default.
  const std::string def = std::string("zFtpQ7") + "u3kW9";
  std::string key =
      os::getProfileString(getInstallDirectory() + "Zentorra.ini", "scrambling", "uploadkey", def);
  return key.empty() ? def : key;
}

CPasswordScrambler::CPasswordScrambler()
    : regA_(scrambling::kStartA),
      regB_(scrambling::kStartB),
      regC_(scrambling::kStartC),
      feedbackA_(scrambling::kFeedbackA),
      feedbackB_(scrambling::kFeedbackB),
      feedbackC_(scrambling::kFeedbackC),
      clearA_(scrambling::kClearA),
      clearB_(scrambling::kClearB),
      clearC_(scrambling::kClearC),
      setA_(scrambling::kSetA),
      setB_(scrambling::kSetB),
      setC_(scrambling::kSetC) {}

CPasswordScrambler::~CPasswordScrambler() = default;

void CPasswordScrambler::SetKey(const std::string& key) {
  key_ = key;
  std::string text = key.empty() ? getScramblingKey() : key;
  for (size_t i = 0; text.size() < 12; ++i) text += text[i];
  uint32_t* regs[] = {&regA_, &regB_, &regC_};
  for (int r = 0; r < 3; ++r) {
    for (int i = 0; i < 4; ++i) {
      // Sign-extended as the stored values expect: a byte of 0x80 or above sets every
      // higher bit of the register.
      *regs[r] = (*regs[r] << 8) |
                 static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(text[r * 4 + i])));
    }
  }
  if (regA_ == 0) regA_ = scrambling::kNonZeroA;
  if (regB_ == 0) regB_ = scrambling::kNonZeroB;
  if (regC_ == 0) regC_ = scrambling::kNonZeroC;
}

std::string CPasswordScrambler::GetKey() const { return key_; }

uint8_t CPasswordScrambler::nextKeystreamByte() {
  uint32_t b = regB_ & 1;
  uint32_t c = regC_ & 1;
  uint8_t k = 0;
  for (int i = 0; i < 8; ++i) {
    if (step(regA_, feedbackA_, clearA_, setA_)) {
      b = step(regB_, feedbackB_, clearB_, setB_);
    } else {
      c = step(regC_, feedbackC_, clearC_, setC_);
    }
    k = static_cast<uint8_t>((k << 1) | (b ^ c));
  }
  return k;
}

char CPasswordScrambler::TransformByte(char byte) {
  const uint8_t p = static_cast<uint8_t>(byte);
  const uint8_t k = nextKeystreamByte();
  return static_cast<char>(p == k ? p : p ^ k);
}

void CPasswordScrambler::Transform(const std::string& key, std::string& text) {
  SetKey(key);
  for (char& c : text) c = TransformByte(c);
}

std::string scramblePassword(const std::string& plain, const std::string& key) {
  std::string text = plain;
  CPasswordScrambler().Transform(key, text);
  std::string out = "!";
  for (char c : text) out += formatText("%04i", static_cast<int>(static_cast<int8_t>(c)) + 1000);
  return out;
}

std::string unscramblePassword(const std::string& stored, const std::string& key) {
  if (stored.empty() || stored[0] != '!') return stored;
  std::string text;
  for (size_t i = 1; i + 4 <= stored.size(); i += 4) {
    const int value = std::atoi(stored.substr(i, 4).c_str()) - 1000;
    text += static_cast<char>(static_cast<uint8_t>(value));
  }
  CPasswordScrambler().Transform(key, text);
  return text;
}

}  // namespace zt
