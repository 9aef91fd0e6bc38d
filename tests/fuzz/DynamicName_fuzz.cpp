// Dynamic-name templates (path, date and function tags, nested functions)
// resolved for a file below a watched folder. Input: template, NUL, file,
// NUL, folder. Sample mode: the sequence counter is read, never written.
#include <string>
#include <vector>

#include "tests/fuzz/FuzzSupport.h"
#include "ztLib/DynamicNameResolver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::vector<std::string> in = zt::fuzz::splitInput(data, size, 3);
  const std::string dir = in[2].empty() ? "/watch/" : in[2];
  const std::string file = in[1].empty() ? dir + "sub/name.ext" : in[1];
  zt::CDynamicNameResolver resolver(true, in[0], {"{extra}"}, {"value"}, "fuzztask", 7, 11, file,
                                    "", "FILENEW", false);
  (void)resolver.Resolve(file, dir);
  zt::CDynamicNameResolver lower(true, in[0], {}, {}, "fuzztask", 7, 11, file, "/watch/old",
                                 "FILERENAMED", true);
  (void)lower.Resolve(file, dir);
  return 0;
}
