#pragma once

#include <cstdint>

namespace zt::scrambling {

// The fixed constants of the password scrambler. Every deliverable must use these same
// values, since a value scrambled with other constants cannot be read back: never
// change them. The golden vectors of the scrambler's tests pin them.
//
// The registers are Galois shift registers of 32, 31 and 29 bits with primitive
// feedback polynomials (x^32+x^22+x^2+x+1, x^31+x^28+1, x^29+x^27+1): a step with
// feedback XORs the taps in below the top bit and sets the top bit, a step without
// clears everything above the register's width.

inline constexpr uint32_t kStartA = 0x1F3B5D79;
inline constexpr uint32_t kStartB = 0x2E4C6A08;
inline constexpr uint32_t kStartC = 0x63A59687;

inline constexpr uint32_t kFeedbackA = 0x00400007;
inline constexpr uint32_t kFeedbackB = 0x10000001;
inline constexpr uint32_t kFeedbackC = 0x08000001;

inline constexpr uint32_t kClearA = 0x7FFFFFFF;
inline constexpr uint32_t kClearB = 0x3FFFFFFF;
inline constexpr uint32_t kClearC = 0x0FFFFFFF;

inline constexpr uint32_t kSetA = 0x80000000;
inline constexpr uint32_t kSetB = 0x40000000;
inline constexpr uint32_t kSetC = 0x10000000;

// Given to a register that the key left at 0.
inline constexpr uint32_t kNonZeroA = 0x2AD15E73;
inline constexpr uint32_t kNonZeroB = 0x1B6C39A5;
inline constexpr uint32_t kNonZeroC = 0x0E47B2D1;

// The default of "Zentorra.ini" [scrambling] key, the key of every caller.
inline constexpr char kDefaultKey[] = "8kqmzr3";

}  // namespace zt::scrambling
