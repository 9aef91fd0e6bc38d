// Mail-queue files as the mail service reads, combines and rewrites them.
// The file name's date and combine fields come from the input's first line.
#include <cstdlib>
#include <string>

#include "platform/os/system/DateTime.h"
#include "tests/fuzz/FuzzSupport.h"
#include "ztPostMan/MailFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  const std::vector<std::string> in = zt::fuzz::splitInput(data, size, 2);
  std::string name = in[0].substr(0, 80);
  for (char& c : name) {
    if (c == '/' || c == '\0') c = '_';
  }
  if (name.empty() || name == "." || name == "..") name = "mail";
  const std::string path = zt::fuzz::writeScratch(name, in[1]);
  zt::CMailFile mail(path);
  if (!mail.read()) return 0;
  // A message rewritten by the combiner reads back as it was.
  {
    const std::string copy = zt::fuzz::writeScratch("copy_" + name, in[1]);
    zt::CMailFile first(copy);
    if (!first.read() || !first.writeCombined()) abort();
    zt::CMailFile again(copy);
    if (!again.read()) abort();
    if (again.subject != first.subject || again.to != first.to || again.cc != first.cc ||
        again.bcc != first.bcc || again.attachments != first.attachments ||
        again.body != first.body || !again.equalForCombine(first) ||
        again.fixedTimeout != first.fixedTimeout ||
        // The count of combined messages is kept only beside a limit.
        (first.maxCombine != 0 && again.curCombine != first.curCombine)) {
      abort();
    }
  }
  (void)mail.namePrefix();
  (void)mail.combineSeconds();
  (void)mail.fixedTimeoutExpired(zt::os::DateTime{45000.5});
  (void)mail.bodyStart();
  (void)mail.attachmentCount();
  (void)mail.isFull();
  zt::CMailFile other(path);
  if (other.read() && mail.equalForCombine(other)) (void)mail.merge(other);
  mail.renumberContentIds();
  mail.addPrePostTexts();
  (void)mail.writeCombined();
  return 0;
}
