// The launcher's parameters: %ZT_*% values put into a command line that is
// then split by the Windows rules. Whatever a file name holds, it must come
// back as exactly one whole argument.
#include <cstdlib>
#include <string>
#include <vector>

#include "plugins/ztopAutoLaunch/LaunchCommandLine.h"
#include "tests/fuzz/FuzzSupport.h"
#include "ztLib/TaskEnvironment.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::vector<std::string> in = zt::fuzz::splitInput(data, size, 2);
  (void)zt::splitCommandLine(in[0]);
  // The name's folder holds no "/" of the input: one file below the folder.
  std::string name = in[1];
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  if (name.empty()) return 0;
  zt::CTaskEnvironment env("fuzztask", 3);
  env.SetFileVariables("/watch", "FILENEW", "/watch/" + name, 5);
  const std::string value = env.value("ZT_FILE");
  const std::vector<std::string> quoted =
      zt::splitCommandLine(zt::expandParameters("\"%ZT_FILE%\"", env));
  if (quoted != std::vector<std::string>{value}) abort();
  const std::vector<std::string> among =
      zt::splitCommandLine(zt::expandParameters("-x \"a%ZT_FILE%b\" \"%ZT_FILE%\"\\ y", env));
  if (among != std::vector<std::string>{"-x", "a" + value + "b", value + "\\", "y"}) abort();
  (void)zt::expandParameters(in[0], env);
  return 0;
}
