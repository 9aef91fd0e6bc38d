// The multi-plug-in runner's stored subtasks and their masks.
#include <string>

#include "plugins/ztopMultiPlugin/SubTasks.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  // in[0] becomes the task file; in[1] is the path the masks are tested on (a sample path when
  // empty) and also the text split as subtask names.
  const std::vector<std::string> in = zt::fuzz::splitInput(data, size, 2);
  const std::string path = zt::fuzz::writeScratch("multi.ini", in[0]);
  const zt::SubTaskList list = zt::readSubTasks(path, "mainplugin");
  const std::string file = in[1].empty() ? "/watch/a/b.txt" : in[1];
  // Each subtask's masks are matched with that subtask's own reversed flag.
  for (const auto& sub : list.subtasks) (void)zt::masksSelect(sub.masks, sub.reversed, file);
  (void)zt::splitSubTaskNames(in[1]);
  (void)zt::collectPluginSections(path, "mainplugin");
  return 0;
}
