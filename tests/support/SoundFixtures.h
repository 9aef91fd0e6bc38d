#pragma once

#include <string>

namespace zt::test {

// Sound fixtures made and read by sox, the sound tests' oracle. Failures
// fail the calling test.

// Writes a 440 Hz tone of `seconds` as a 16-bit WAV file at `path`.
void writeTone(const std::string& path, const std::string& seconds, const char* rate = "8000",
               const char* channels = "1");
// The samples of the sound file `path` as signed 16-bit frames, the form
// ALSA's raw file device writes.
std::string samplesOf(const std::string& path);

}  // namespace zt::test
