#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace zt::fuzz {

// A scratch folder of this process below $TMPDIR (/tmp without it), made on
// first use and left for the system's cleaning (a harness never ends
// normally). Harnesses that write and sync files run far faster with a
// TMPDIR in memory (/dev/shm).
inline const std::string& scratchDir() {
  static const std::string dir = [] {
    const char* base = getenv("TMPDIR");
    std::string name = std::string(base && *base ? base : "/tmp") + "/zt-fuzz-XXXXXX";
    if (!mkdtemp(name.data())) abort();
    return name + "/";
  }();
  return dir;
}

// `bytes` as the whole content of the scratch file `name`: written beside it
// and renamed over it, so that readers that keep files see a new one.
inline std::string writeScratch(const std::string& name, const uint8_t* data, size_t size) {
  const std::string path = scratchDir() + name;
  const std::string temp = path + ".new";
  FILE* f = fopen(temp.c_str(), "wb");
  if (!f) abort();
  if (size && fwrite(data, 1, size, f) != size) abort();
  if (fclose(f) != 0) abort();
  if (rename(temp.c_str(), path.c_str()) != 0) abort();
  return path;
}

inline std::string writeScratch(const std::string& name, const std::string& text) {
  return writeScratch(name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The input cut at its NUL bytes into at most `count` parts (the last takes
// the rest); missing parts are empty.
inline std::vector<std::string> splitInput(const uint8_t* data, size_t size, size_t count) {
  std::vector<std::string> parts;
  std::string all(reinterpret_cast<const char*>(data), size);
  size_t from = 0;
  while (parts.size() + 1 < count) {
    const size_t nul = all.find('\0', from);
    if (nul == std::string::npos) break;
    parts.push_back(all.substr(from, nul - from));
    from = nul + 1;
  }
  parts.push_back(all.substr(std::min(from, all.size())));
  parts.resize(count);
  return parts;
}

}  // namespace zt::fuzz
