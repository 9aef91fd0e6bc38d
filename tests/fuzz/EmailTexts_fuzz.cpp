// The e-mail plug-in's user variables file and the subject and body texts
// with their variables and URL expressions (no command runs: the text is not
// the task's own).
#include <string>
#include <utility>
#include <vector>

#include "plugins/ztopAutoEmail/EmailVariables.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  const std::vector<std::string> in = zt::fuzz::splitInput(data, size, 2);
  const std::string path = zt::fuzz::writeScratch("emailvariables.txt", in[0]);
  const zt::UserVariables vars = zt::readUserVariables(path);
  std::vector<std::pair<int, std::string>> notes;
  zt::EmailEvent event;
  event.taskName = "fuzztask";
  event.watchedDir = "/watch";
  event.file = "/watch/sub/name.txt";
  event.reason = "FILENEW";
  event.notes = &notes;
  (void)zt::expandVariables(in[1], event, vars, "BODY", false);
  (void)zt::expandUrls(in[1]);
  return 0;
}
