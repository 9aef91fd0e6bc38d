#pragma once

#include <string>

#include "tests/support/TestSupport.h"

namespace zt::test {

// Whatever the process writes to its standard error while the object lives.
class StandardErrorCapture {
 public:
  StandardErrorCapture();
  ~StandardErrorCapture();
  StandardErrorCapture(const StandardErrorCapture&) = delete;
  StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

  // What was written so far; the capture goes on.
  std::string text() const;

 private:
  TempDir dir_;
  int saved_ = -1;
};

}  // namespace zt::test
