// Event lists as the trigger tool writes them and the host reads them back:
// every path the tool takes (any bytes but a line break) comes back whole,
// with its event, in order, and no path adds an event of its own. Then the
// tool's search words and masks on the same text.
// Input: paths separated by NUL; the first byte of each picks its event.
#include <cstdlib>
#include <string>
#include <vector>

#include "host/TriggerFile.h"
#include "platform/os/files/Files.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tools/ztTrigger/EventList.h"
#include "tools/ztTrigger/SearchCriteria.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  static const char* const kEvents[] = {"FILENEW", "DIRNEW", "FILECHNG"};
  std::vector<std::string> words = zt::fuzz::splitInput(data, size, 64);
  while (!words.empty() && words.back().empty()) words.pop_back();

  struct Expected {
    std::string code, path;
  };
  std::vector<Expected> expected;
  const std::string list = zt::fuzz::scratchDir() + "events.txt";
  std::remove(list.c_str());
  {
    zt::trigger::EventListWriter writer;
    std::string error;
    if (!writer.open(list, error)) abort();
    for (const std::string& word : words) {
      if (word.empty()) continue;
      const std::string path = word.substr(1);
      if (zt::trigger::hasLineBreak(path)) continue;  // refused by the tool
      const std::string code = kEvents[static_cast<unsigned char>(word[0]) % 3];
      writer.add(code, path);
      expected.push_back({path.empty() ? "" : code, path});
    }
    if (!writer.close(error)) abort();
  }
  std::string text, problem;
  if (zt::host::takeTriggerFile(list, text, problem) != zt::host::TriggerTake::kTaken) abort();
  const std::vector<zt::host::TriggerLine> lines = zt::host::parseTriggerText(text);
  if (lines.size() != expected.size()) abort();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].code != expected[i].code ||
        (!lines[i].code.empty() && lines[i].path != expected[i].path)) {
      abort();
    }
  }

  // The search words, as "-find" takes them, against entries of these names.
  zt::trigger::SearchCriteria criteria;
  std::string echo, error;
  if (zt::trigger::parseCriteria(words, criteria, echo, error)) {
    zt::os::FileInfo info;
    info.size = size;
    for (const std::string& word : words) {
      (void)criteria.match({word, info});
      info.isDirectory = !info.isDirectory;
    }
  }
  for (const std::string& word : words) {
    (void)zt::trigger::parseTimeStamp(word);
    std::string path;
    (void)zt::trigger::parseListWord(word, path);
    // A mask without wildcards or separators matches its own text; "*" all.
    if (!zt::trigger::pathMatchSpec(word, "*")) abort();
    if (!word.empty() && word[0] != ' ' && word.find_first_of("*?;") == std::string::npos &&
        !zt::trigger::pathMatchSpec(word, word)) {
      abort();
    }
  }
  if (words.size() >= 2) (void)zt::trigger::pathMatchSpec(words[0], words[1]);
  return 0;
}
