// A batch script's output written to its log as it comes: whatever chunks
// the output arrives in, the log holds the normalisation of the whole text.
// The first byte of the input seeds the chunk sizes.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "plugins/ztopAutoRunBat/CaptureLog.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 16384) return 0;
  unsigned seed = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string path = zt::fuzz::scratchDir() + "capture.log";
  zt::CaptureLog log;
  if (!log.open(path, 0600)) abort();
  for (size_t at = 0; at < text.size();) {
    seed = seed * 1103515245u + 12345u;
    const size_t n = std::min<size_t>(text.size() - at, 1 + (seed >> 16) % 7);
    log.append(text.data() + at, n);
    at += n;
  }
  if (!log.close()) abort();
  std::string written;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) written.append(buffer, n);
    fclose(f);
  }
  if (written != zt::CaptureLog::normalize(text)) abort();
  return 0;
}
