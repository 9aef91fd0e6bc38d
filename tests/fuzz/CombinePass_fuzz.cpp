// The mail service's combine passes over a queue folder of messages to
// combine: whatever their subjects and bodies, merging, rewriting and
// releasing them loses none. Each message carries a mark of its own in its
// body, and after each pass every mark is still in some file of the folder.
// Input: up to six messages, each "flags subject NUL body NUL".
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/processes/Executable.h"
#include "tests/fuzz/FuzzSupport.h"
#include "ztLib/MailQueueWriter.h"
#include "ztLib/Text.h"
#include "ztPostMan/MailCombiner.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  static const std::string cfg = [] {
    const std::string d = zt::fuzz::scratchDir() + "cfg/";
    fs::create_directories(d);
    zt::os::setConfigDirectoryOverride(d);  // no mail filter there
    return d;
  }();
  const std::string out = zt::fuzz::scratchDir() + "out/";
  std::error_code ec;
  fs::remove_all(out, ec);
  fs::create_directories(out);

  const std::vector<std::string> parts = zt::fuzz::splitInput(data, size, 12);
  std::vector<std::string> marks;
  for (size_t m = 0; m + 1 < parts.size() && marks.size() < 6; m += 2) {
    if (parts[m].empty()) continue;
    const unsigned flags = static_cast<unsigned char>(parts[m][0]);
    std::string subject = parts[m].substr(1);
    for (char& c : subject) {
      if (c == '\r' || c == '\n') c = ' ';
    }
    const std::string mark = "zt-mark-" + std::to_string(marks.size()) + "-end";
    std::string text = parts[m + 1];
    const bool html = flags & 1;
    if (html && zt::toLowerAscii(text).find("body") != std::string::npos) continue;
    const std::string body = html ? "<html><body>" + mark + text + "</body></html>" : mark + text;
    std::string file;
    if (html) file += "!-html\n";
    file += "!-encoding188\n";
    file += "!-maxcombi" + std::to_string((flags >> 1) & 3) + "\n";
    if (flags & 8) file += "!-fixedtimeout1\n";
    // As the queue writer writes it: a subject line starting "!-" would be an option.
    file += zt::queueSubjectLine(subject) + "\n";
    file += (flags & 16) ? "<a@b.example>\n" : "<c@d.example>\n";
    file += "\n\n\n-----\n" + body + "\n";
    const std::string name = std::string((flags & 32) ? "one" : "two") + "_600_20240305_070809_" +
                             std::to_string(marks.size() + 1) + ".ztmailcombine";
    std::ofstream(out + name, std::ios::binary) << file;
    marks.push_back(mark);
  }
  if (marks.empty()) return 0;

  const auto stopWait = [](uint32_t) { return false; };
  for (int pass = 0; pass < 2; ++pass) {
    zt::combinePass(out, stopWait);
    std::string all;
    for (const auto& e : fs::directory_iterator(out, ec)) {
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream s;
      s << in.rdbuf();
      all += s.str();
    }
    for (const std::string& mark : marks) {
      if (all.find(mark) == std::string::npos) abort();
    }
  }
  return 0;
}
