// The command line of ztAnnotate: the level word, the words of its text and
// the arguments of "add", as a script may pass any of them.
// Input: the words, separated by NUL.
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/fuzz/FuzzSupport.h"
#include "tools/ztAnnotate/AnnotateCommand.h"
#include "ztLib/BatchAnnotation.h"
#include "ztLib/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  std::vector<std::string> words = zt::fuzz::splitInput(data, size, 64);
  while (!words.empty() && words.back().empty()) words.pop_back();

  if (!words.empty()) {
    if (const auto code = zt::parseLevelWord(words[0])) {
      if (*code < 0 || *code > 13 || (*code > 3 && *code < 10)) abort();
    }
  }

  // The text is whole words, each with its blank, as many as fit.
  const std::string text = zt::buildAnnotationText(words);
  if (text.size() > zt::kBatchAnnotationTextMax) abort();
  std::string rebuilt;
  size_t taken = 0;
  while (taken < words.size() && rebuilt.size() < text.size()) rebuilt += words[taken++] + " ";
  if (rebuilt != text) abort();
  if (taken < words.size() &&
      text.size() + words[taken].size() + 1 <= zt::kBatchAnnotationTextMax) {
    abort();
  }

  std::string error;
  const auto request = zt::parseAddArgs(words, error);
  if (!request) {
    if (error.empty()) abort();
    return 0;
  }
  if (request->file.empty() || request->delaySeconds < 0) abort();
  if (request->task != words[0] || request->code != zt::toUpperAscii(request->code)) abort();
  return 0;
}
