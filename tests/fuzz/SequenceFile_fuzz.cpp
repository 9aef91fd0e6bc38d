// Sequence-counter files of the {sequence{...}} function (sample mode: read,
// never written).
#include <string>

#include "tests/fuzz/FuzzSupport.h"
#include "ztLib/DynamicNameFunctions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256) return 0;
  const std::string path = zt::fuzz::writeScratch("counter.txt", data, size);
  (void)zt::NextSequenceNumber(path, true);
  return 0;
}
