#pragma once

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

}  // namespace zt::test
