// Recipients files named by the e-mail plug-in's "@" lines: addresses, files
// naming further files, "$CALL:" lines (never run from a file) and the INI
// part with the subject and body.
#include <string>
#include <utility>
#include <vector>

#include "plugins/ztopAutoEmail/EmailRecipients.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {
std::string same(const std::string& text, const void*) { return text; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  zt::fuzz::writeScratch("recipients.txt", data, size);
  std::vector<std::pair<int, std::string>> notes;
  zt::EmailEvent event;
  event.taskName = "fuzztask";
  event.watchedDir = zt::fuzz::scratchDir();
  event.file = event.watchedDir + "new.txt";
  event.reason = "FILENEW";
  event.notes = &notes;
  zt::ResolvedRecipients out;
  std::string error;
  (void)zt::resolveRecipientLines("TO:<a@b.example>\r\n@recipients.txt", event,
                                  zt::fuzz::scratchDir(), same, nullptr, out, error);
  // The same bytes as the plug-in's own setting, checked only (its
  // commands would run).
  std::vector<std::string> lines;
  (void)zt::checkRecipients(std::string(reinterpret_cast<const char*>(data), size), error, lines);
  return 0;
}
