// ztAnnotate: hands an annotation from a script that the batch plug-in runs to
// the plug-in ("ztAnnotate info text ..."), or queues a future event in a
// task's history ("ztAnnotate add task code file ..."). "--config-dir DIR" in
// front names the configuration folder, as for ztrun.

#include <cstdio>
#include <string>
#include <vector>

#include "platform/os/system/StandardError.h"
#include "tools/ztAnnotate/AnnotateCommand.h"
#include "ztLib/Directories.h"
#include "ztLib/Text.h"

int main(int argc, char** argv) {
  // The plug-in stops reading the script's output after an error note; the
  // line feed must then not kill the tool.
  zt::os::ignorePipeSignal();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string error;
  if (!zt::takeConfigDirectoryOption(args, error)) {
    std::fputs((error + "\n").c_str(), stderr);
    return 1;
  }
  if (!args.empty() && zt::toLowerAscii(args[0]) == "add") {
    return zt::runAddMode(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  return zt::runAnnotateMode(args);
}
