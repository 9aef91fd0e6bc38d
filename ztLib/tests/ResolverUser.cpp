// A module that links the common library, as a plug-in does, and calls a
// resolver module through it: for the tests of what an unload leaves behind.
#include <cstring>
#include <string>

#include "ztLib/DynamicNameFunctions.h"

extern "C" __attribute__((visibility("default"))) int callResolver(const char* module,
                                                                   const char* param, char* out) {
  std::string answer;
  if (!zt::callResolverModule(module, param, answer)) return 0;
  std::strncpy(out, answer.c_str(), 4095);
  out[4095] = '\0';
  return 1;
}
