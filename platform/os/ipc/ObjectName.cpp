#include "platform/os/ipc/ObjectName.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace zt::os {

namespace {

constexpr char kGlobalPrefix[] = "Global\\";
constexpr char kShmPrefix[] = "/zt4.";

bool isPlain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// ZT_OBJECT_NAMESPACE, read once: plain characters only, else none.
const std::string& objectNamespace() {
  static const std::string ns = [] {
    const char* env = std::getenv("ZT_OBJECT_NAMESPACE");
    std::string s = env ? env : "";
    for (char c : s) {
      if (!isPlain(c)) return std::string();
    }
    return s;
  }();
  return ns;
}

}  // namespace

uint64_t stableNameHash(const std::string& s) {
  uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string sharedMemoryName(const std::string& objectName) {
  std::string name = objectName;
  if (name.compare(0, sizeof(kGlobalPrefix) - 1, kGlobalPrefix) == 0) {
    name.erase(0, sizeof(kGlobalPrefix) - 1);
  }
  if (name.empty()) return "";
  if (!objectNamespace().empty()) name = objectNamespace() + "." + name;

  // The file name under /dev/shm is everything after the leading "/".
  const size_t prefixLen = sizeof(kShmPrefix) - 2;
  bool plain = prefixLen + name.size() <= NAME_MAX;
  for (char c : name) plain = plain && isPlain(c);
  if (plain) return kShmPrefix + name;

  // "~" never occurs in a plain name, so a hashed name cannot meet a plain one.
  constexpr size_t kHashLen = 1 + 16;
  std::string readable;
  for (char c : name) {
    if (prefixLen + readable.size() + kHashLen >= NAME_MAX) break;
    readable += isPlain(c) ? c : '_';
  }
  char hash[kHashLen + 1];
  std::snprintf(hash, sizeof(hash), "~%016llx",
                static_cast<unsigned long long>(stableNameHash(name)));
  return kShmPrefix + readable + hash;
}

}  // namespace zt::os
