// Raises the sequence counter FILE COUNT times and prints each value on a
// line of its own.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ztLib/DynamicNameFunctions.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const long count = std::strtol(argv[2], nullptr, 10);
  for (long i = 0; i < count; ++i) {
    const std::string v = zt::NextSequenceNumber(argv[1], false);
    if (v.empty()) return 1;
    std::printf("%s\n", v.c_str());
  }
  return 0;
}
