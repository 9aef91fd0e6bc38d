#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/PipedChild.h"

namespace zt::test {

// The next event or notice line of a running ztrun. The history's messages,
// which it shows indented once they are committed, are skipped, and kept in
// `echoed` when given.
inline std::string nextZtrunLine(PipedChild& child, int timeoutMs = 20000,
                                 std::vector<std::string>* echoed = nullptr) {
  for (;;) {
    std::string line = child.readLine(timeoutMs);
    if (line.rfind("  [", 0) != 0) return line;
    if (echoed) echoed->push_back(line);
  }
}

// Reads a starting ztrun's lines up to its "Watching " line, once every change
// in the folder is seen; the lines before it (the plug-in's about text, which
// may end in a blank line, and the start's notices) go to `before`. False when
// no such line came (the test has failed then).
inline bool waitUntilWatching(PipedChild& child, std::vector<std::string>* before = nullptr) {
  for (int i = 0; i < 40; ++i) {
    const std::string line = nextZtrunLine(child);
    if (line.rfind("Watching ", 0) == 0) return true;
    // A blank line of the about text, or no line at all.
    if (line.empty() && ::testing::Test::HasFailure()) return false;
    if (before) before->push_back(line);
  }
  ADD_FAILURE() << "ztrun gave no \"Watching\" line";
  return false;
}

}  // namespace zt::test
